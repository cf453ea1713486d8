/*
 * Builds the capture overlay ahead of use, shows it for one capture session and takes it down
 * again when that session ends. The session lives in state.record.session: showing marks it as
 * shown, and ending moves it out under state.mutex before any window is touched. The lock is not
 * held while windows are shown or hidden, so a show that loses the race finds its session gone and
 * hides the overlay again. Destroying the overlay leads into the same end path as finishing a
 * capture.
 */
#include "native_runtime/quick_screenshot/windows.h"

#include <mutex>

#include "native_runtime/quick_screenshot/errors.h"
#include "native_runtime/quick_screenshot/preferences.h"
#include "os/env.h"
#include "platform/window_visibility/window_visibility.h"
#include "payload/json.h"

namespace native_runtime::quick_screenshot {
namespace {

namespace visibility = platform::window_visibility;

constexpr std::string_view kScreenshotEnded = "screenshot-ended";

}  // namespace

bool is_screenshot_label(std::string_view label) { return label.size() >= 11 && label.starts_with("screenshot-"); }

ScreenshotWindowSpec screenshot_window_spec(std::string label, std::string role) {
  ScreenshotWindowSpec spec;
  spec.label = std::move(label);
  spec.role = std::move(role);
  return spec;
}

ScreenshotWindowSpec capture_window_spec() {
  auto spec = screenshot_window_spec(std::string(kCaptureLabel), "capture");
  spec.decorations = false;
  spec.skip_taskbar = true;
  spec.shadow = false;
  spec.resizable = false;
  spec.always_on_top = true;
  // The overlay takes no focus when it is built; show_capture_window_task gives it focus once a
  // session wants it.
  spec.focus = false;
  spec.overlay = ScreenshotWindowSpec::Overlay::Cover;
  return spec;
}

base::Result<std::shared_ptr<ScreenshotWindow>> build_screenshot_window(ScreenshotHost& host,
                                                                        const ScreenshotWindowSpec& spec) {
  auto window = host.build_window(spec);
  // A failed build and a null window give the same error, so a successful result always holds a
  // window.
  if (!window || !*window) return fail(kWindowFailed);
  return std::move(*window);
}

base::Status prepare_capture_window(ScreenshotState& state, ScreenshotHost& host) {
  // Held across the check and the build, so two callers cannot both find no overlay and build it
  // twice.
  std::lock_guard lock(state.window_lock);
  if (host.window(kCaptureLabel)) return base::ok();
  // Cleared before the build, so the flag of an earlier overlay does not carry over to the new
  // one.
  state.prepared = false;
  auto window = build_screenshot_window(host, capture_window_spec());
  if (!window) return base::fail(window.error());
  return base::ok();
}

bool screenshot_history_enabled(ScreenshotState& state, ScreenshotHost& host) {
  return load_screenshot_preferences(host.env()).history && !state.history_suppressed;
}

void finish_screenshot_capture(ScreenshotState& state, ScreenshotHost& host, std::optional<std::uint64_t> session) {
  std::optional<CaptureSession> ended;
  {
    std::lock_guard lock(state.mutex);
    // A late end for session 4 while session 5 runs stops here and leaves 5 alone. Without a given
    // session the end goes on even when no capture is recorded, and the overlay is still hidden.
    if (session && (!state.record.session || state.record.session->session != *session)) return;
    bool expected = false;
    // Lets one end run at a time: a second one arriving while the first still hides or restores
    // windows returns here.
    if (!state.capture_ending.compare_exchange_strong(expected, true)) return;
    ended = std::move(state.record.session);
    // A moved-from optional still counts as holding a value, so it has to be emptied explicitly.
    state.record.session.reset();
  }
  host.cancel_window_ocr_requests(kCaptureLabel);
  if (auto window = host.window(kCaptureLabel)) {
    const std::string payload = ended ? std::to_string(ended->session) : "null";
    base::ignore_result(host.emit(std::nullopt, kScreenshotEnded, payload),
                        "a notice only; a closed window needs none");
    if (auto hide = window->visibility())
      base::ignore_result(visibility::hide_screenshot_window_and_wait(*hide),
                          "best-effort window chrome; the window may be gone");
  }
  if (ended) {
    if (auto lookup = host.window_lookup()) {
      visibility::restore_hidden_windows(*lookup, ended->hidden,
                                         [&state, &host] { return screenshot_history_enabled(state, host); });
    }
    // The search capsule and its card were hidden without being listed: their
    // feature lays them out again itself.
    for (const auto& feature : ended->suspended) feature.resume();
  }
  state.capture_ending = false;
}

void on_screenshot_window_destroyed(ScreenshotState& state, ScreenshotHost& host, std::string_view label) {
  if (label == kCaptureLabel) {
    state.prepared = false;
    // Called without state.mutex, which the end locks itself.
    finish_screenshot_capture(state, host, std::nullopt);
  } else if (label == kHistoryMenuLabel) {
    std::lock_guard lock(state.mutex);
    state.record.menu.reset();
  } else if (label.starts_with(kViewerPrefix)) {
    std::lock_guard lock(state.mutex);
    state.record.viewers.erase(std::string(label));
  }
}

base::Status show_capture_window_task(ScreenshotState& state, ScreenshotHost& host, std::uint64_t session) {
  {
    std::lock_guard lock(state.mutex);
    if (!state.record.session || state.record.session->session != session) return fail(kExpired);
    // A repeated call for a session already on screen succeeds without touching the window.
    if (state.record.session->shown) return base::ok();
  }
  auto window = host.window(kCaptureLabel);
  if (!window || !window->show() || !window->set_focus()) return fail(kWindowFailed);
  {
    std::lock_guard lock(state.mutex);
    auto& current = state.record.session;
    // The window was shown without the lock, so the session may have ended or been replaced
    // meanwhile; only the same session is marked as shown.
    if (current && current->session == session) {
      current->shown = true;
      current->timing.emplace_back("shown", double(host.env().monotonic_millis() - current->started_ms));
      return base::ok();
    }
    // Another session is already on screen in this same window, so hiding it now would take the
    // overlay away from that session.
    if (current && current->shown) return fail(kExpired);
  }
  if (auto hide = window->visibility())
    base::ignore_result(visibility::hide_screenshot_window_and_wait(*hide),
                        "best-effort window chrome; the window may be gone");
  return fail(kExpired);
}

}  // namespace native_runtime::quick_screenshot
