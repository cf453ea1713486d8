#pragma once
// The picker's overlay: one transparent, undecorated, always-on-top window
// over the whole virtual screen, showing the front end's picker page. It is
// built by the first opening and then only hidden and shown again; the main
// window is minimised while it is open. The application supplies the windows
// through PickerHost.
#include <memory>
#include <string_view>

#include "base/result.h"
#include "native_runtime/core/screen_picker/screen.h"

namespace native_runtime::core::screen_picker {

inline constexpr std::string_view kOverlayLabel = "color-picker-overlay";
inline constexpr std::string_view kOverlayPage = "index.html?screen-picker=1";
inline constexpr std::string_view kOverlayTitle = "PlovArix Screen Picker";
// The overlay's own webview storage, apart from the main window's.
inline constexpr std::string_view kOverlayDataFolder = "screen-picker-webview";
inline constexpr std::string_view kScreenPickerOpenedEvent = "screen-picker-opened";

// The overlay as the picker drives it; each operation may fail with the
// shell's text.
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  virtual base::Status set_physical_position(std::int32_t x, std::int32_t y) = 0;
  virtual base::Status set_physical_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual base::Status show() = 0;
  virtual base::Status hide() = 0;
  virtual base::Status set_focus() = 0;
};

class PickerHost {
 public:
  virtual ~PickerHost() = default;
  virtual void minimize_main_window() = 0;
  virtual void show_main_window() = 0;
  // The virtual screen (screen_picker_bounds in the application).
  virtual base::Result<ScreenBounds> measure_screen() = 0;
  // Null when the overlay was never built.
  virtual std::shared_ptr<OverlayWindow> find_overlay() = 0;
  // Builds the overlay, hidden, with the properties above.
  virtual base::Result<std::shared_ptr<OverlayWindow>> build_overlay(const ScreenBounds& bounds) = 0;
  // "screen-picker-opened" to every window; a failure is the host's to drop.
  virtual void announce_reopened(const ScreenBounds& bounds) = 0;
};

// Body of `open_screen_color_picker`, also run by the picker's shortcut: the
// bounds the overlay now covers. On failure the main window is shown again.
base::Result<ScreenBounds> open_screen_picker_overlay(PickerHost& host);

// Body of `close_screen_color_picker`: hides the overlay (when there is one)
// and shows the main window; a failed hide leaves the main window as it is.
base::Status close_screen_color_picker(PickerHost& host);

}  // namespace native_runtime::core::screen_picker
