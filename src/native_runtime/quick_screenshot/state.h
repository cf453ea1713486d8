#pragma once
// Quick screenshot's run-time state: one record behind the main lock (held
// only for short reads and writes), the toast's message and timer behind
// locks of their own, three locks that serialise longer operations, and the
// counters and flags taken by compare-and-set.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/exclusive_flag.h"
#include "base/result.h"
#include "native_runtime/quick_screenshot/capture.h"
#include "payload/json.h"
#include "platform/auxiliary_windows/registry.h"
#include "platform/window_visibility/hidden_windows.h"

namespace native_runtime::quick_screenshot {

using platform::window_visibility::HiddenWindow;
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// One viewer's picture.
struct ShotRecord {
  SharedBytes png;
  std::uint64_t number = 0;
  std::uint64_t time = 0;  // ms since 1970
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ToastFeedback {
  std::string kind;
  std::string lang;
  std::uint64_t revision = 0;
};

struct HistoryMenuState {
  std::optional<std::int64_t> entry_id;
  std::string kind;
  std::uint64_t token = 0;
  std::optional<Rect> anchor;
  bool expanded = false;
  bool recording = false;
  bool ready = false;
};

struct CaptureSession {
  ScreenCapture layout;  // without its PNG
  std::vector<HiddenWindow> hidden;
  // The features whose windows the capture hid; resumed when it ends.
  std::vector<platform::auxiliary_windows::Suspended> suspended;
  std::vector<std::pair<std::string, double>> timing;
  SharedBytes png;
  std::uint64_t session = 0;
  bool shown = false;
  std::uint64_t started_ms = 0;  // monotonic
};

struct ScreenshotRecord {
  std::optional<HistoryMenuState> menu;
  std::optional<CaptureSession> session;
  std::optional<std::string> registered_shortcut;
  std::optional<std::string> shortcut_error;
  payload::Json context;  // null until the main window sends one
  std::map<std::string, ShotRecord> viewers;
  std::optional<Rect> history_anchor;
  std::optional<Rect> history_frame;
  bool history_expanded = false;
};

class ScreenshotState {
 public:
  // The main lock and what it guards.
  std::mutex mutex;
  ScreenshotRecord record;

  std::shared_ptr<base::ExclusiveFlag> capture_lock = std::make_shared<base::ExclusiveFlag>();
  std::atomic<std::uint64_t> sequence{0};
  std::timed_mutex window_lock;
  std::atomic<std::uint64_t> history_move_generation{0};
  std::timed_mutex history_lock;
  std::timed_mutex menu_lock;

  std::mutex feedback_mutex;
  std::optional<ToastFeedback> feedback;
  std::atomic<std::uint64_t> toast_generation{0};
  // The pending hide of the toast: setting the flag aborts it.
  std::mutex toast_timer_mutex;
  std::shared_ptr<std::atomic<bool>> toast_timer;

  std::atomic<bool> capture_busy{false};
  std::atomic<bool> capture_ending{false};
  base::ExclusiveFlag output_busy;
  std::atomic<bool> prepared{false};
  std::atomic<bool> history_suppressed{false};
  std::atomic<bool> history_animating{false};
  std::atomic<bool> reduced_motion{false};

  // The next value of `sequence` (the first is 1).
  std::uint64_t next_number() { return sequence.fetch_add(1) + 1; }
  // Aborts the pending toast hide, if any.
  void abort_toast_timer();
};

// "screenshot:expired" unless the request's "session" is a non-negative JSON
// integer equal to the id of the capture in progress.
base::Status verify_screenshot_session(ScreenshotState& state, const payload::Json& request);

// A request key as a non-negative whole number; none for any other value.
std::optional<std::uint64_t> request_integer(const payload::Json& request, std::string_view key);
// A request key of the given type, or none.
std::optional<std::string> request_string(const payload::Json& request, std::string_view key);
std::optional<bool> request_bool(const payload::Json& request, std::string_view key);

}  // namespace native_runtime::quick_screenshot
