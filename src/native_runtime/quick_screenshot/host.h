#pragma once
// What quick screenshot needs of the application: its windows, events,
// monitors, the capture source and a few neighbouring services. Declared here
// so that the tool knows nothing of the shell; the application wires it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/window_visibility/window_shown.h"
#include "native_runtime/quick_screenshot/capture.h"
#include "native_runtime/quick_screenshot/geometry.h"
#include "native_runtime/quick_screenshot/history_actions.h"
#include "payload/json_fwd.h"
#include "platform/auxiliary_windows/registry.h"
#include "platform/window_visibility/visibility_window.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
}

namespace native_runtime::quick_screenshot {

inline constexpr std::string_view kScreenshotTitle = "PlovArix Screenshot";
inline constexpr std::string_view kScreenshotPage = "screenshot.html?role=";
inline constexpr std::string_view kScreenshotDataFolder = "screenshot-webview";

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kCaptureLabel = "screenshot-capture";
inline constexpr std::string_view kHistoryLabel = "screenshot-history";
inline constexpr std::string_view kHistoryMenuLabel = "screenshot-history-menu";
inline constexpr std::string_view kToastLabel = "screenshot-toast";
inline constexpr std::string_view kViewerPrefix = "screenshot-viewer-";
inline constexpr std::string_view kPickerOverlayLabel = "color-picker-overlay";

// A webview window of the application. Every operation runs on the main
// thread and is awaited; errors are the shell's texts.
class ScreenshotWindow : public platform::window_visibility::ShownQuery {
 public:
  virtual const std::string& label() const = 0;
  virtual base::Status show() = 0;
  virtual base::Status set_focus() = 0;
  // Physical pixels.
  virtual base::Status set_bounds(const Rect& bounds) = 0;
  virtual base::Status set_position(std::int32_t x, std::int32_t y) = 0;
  // The client area's top-left corner and size, physical pixels.
  virtual base::Result<std::pair<double, double>> inner_position() = 0;
  virtual base::Result<std::pair<double, double>> inner_size() = 0;
  virtual base::Result<double> scale_factor() = 0;
  // Clicks pass through to what lies below.
  virtual base::Status ignore_mouse() = 0;
  // The checked hide, awaited.
  virtual std::shared_ptr<platform::window_visibility::VisibilityWindow> visibility() = 0;
};

// How a screenshot window is made; every one starts hidden.
struct ScreenshotWindowSpec {
  std::string label;
  std::string role;
  bool decorations = true;
  bool skip_taskbar = false;
  bool shadow = true;
  bool resizable = true;
  bool always_on_top = true;
  bool transparent = false;
  bool focus = true;  // false: neither window nor page takes the focus when mapped
  // On Wayland: over a whole output (the capture), or floating above the
  // ordinary windows (the others).
  enum class Overlay { Cover, Float };
  Overlay overlay = Overlay::Float;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<Rect> position;  // physical
};

// Whether the display has settled after windows were hidden.
enum class SettleOutcome { Settled, Failed };

class ScreenshotHost {
 public:
  virtual ~ScreenshotHost() = default;
  virtual os::Env& env() = 0;
  virtual base::Runtime& runtime() = 0;

  // Null when no such window exists.
  virtual std::shared_ptr<ScreenshotWindow> window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual base::Result<std::shared_ptr<ScreenshotWindow>> build_window(const ScreenshotWindowSpec& spec) = 0;
  virtual std::shared_ptr<platform::window_visibility::WindowLookup> window_lookup() = 0;

  // `payload_json` is JSON text; `label` none: every window.
  virtual base::Status emit(std::optional<std::string_view> label, std::string_view event,
                            std::string_view payload_json) = 0;

  // Every monitor of the display, in the display's order.
  virtual base::Result<std::vector<MonitorArea>> monitors() = 0;
  virtual base::Result<MonitorArea> primary_monitor() = 0;

  // Runs `task` after `delay` on the Env's clock with the state and host of
  // that moment; dropped when the application is gone by then.
  using LaterTask = std::function<void(ScreenshotState&, ScreenshotHost&)>;
  virtual void run_later(std::chrono::milliseconds delay, LaterTask task) = 0;

  // The capture's screen (the X server under DISPLAY in the application).
  virtual CaptureSource& capture_source() = 0;
  // Waits until what was hidden is off the screen: a composited frame under a
  // compositing manager, at once without one. At most `limit`.
  virtual SettleOutcome settle_display(std::chrono::milliseconds limit) = 0;

  // The mouse pointer, physical pixels.
  virtual base::Result<std::pair<double, double>> cursor_position() = 0;
  // Whether the first mouse button is held now; false when that is unknown.
  virtual bool left_button_down() = 0;

  // The clipboard's image copy (PNG and bitmap) and the history hand-over.
  virtual base::Status write_clipboard_image(const std::vector<std::uint8_t>& png, std::uint32_t width,
                                             std::uint32_t height) = 0;
  // The page's text, as an ordinary copy ("screenshot:text-too-large" over 2 MiB).
  virtual base::Status copy_text(std::string text) = 0;
  virtual base::Status record_in_history(std::vector<std::uint8_t> png, std::uint32_t width,
                                         std::uint32_t height) = 0;
  // Text recognition of a picture for the calling window; the result as is.
  virtual base::Result<payload::Json> recognize_text(const std::vector<std::uint8_t>& png, std::string_view caller,
                                                     const std::string& source) = 0;
  // Stops the recognitions that the window started.
  virtual void cancel_window_ocr_requests(std::string_view label) = 0;

  // Suspends every feature that registered auxiliary windows (the search
  // capsule and its card); each entry carries its windows' labels and the
  // token that resumes it.
  virtual std::vector<platform::auxiliary_windows::Suspended> suspend_auxiliary_windows() = 0;
  // Whether clipboard history records now.
  virtual bool clipboard_recording() = 0;
  virtual HistoryActions& history_actions() = 0;
  virtual void show_main_window() = 0;
  virtual base::Status open_url(const std::string& url) = 0;
};

}  // namespace native_runtime::quick_screenshot
