#pragma once
// A shell window as the command layer and the tools see it. A window
// operation a backend does not offer fails with not_supported_text().
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/not_supported.h"
#include "shell/types.h"

namespace shell {

class AppHandle;
class NativeWindow;

// What a drag out of a window offers drop targets: the same bytes under
// each target ("text/uri-list", "UTF8_STRING", ...).
struct DragOutOffer {
  std::vector<std::string> targets;
  std::string bytes;
};
// Called on the main thread when a drag out ends: whether a drop target
// took the data as a copy.
using DragOutDone = std::function<void(bool copied)>;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Labels of the webviews the window hosts, in creation order.
  virtual std::vector<std::string> webview_labels() const = 0;
  // The application the window belongs to; null once it is gone.
  virtual std::shared_ptr<AppHandle> app() const { return nullptr; }

  // Window operations; each is carried to the main thread and awaited.
  virtual base::Status show() { return unsupported("show"); }
  virtual base::Status hide() { return unsupported("hide"); }
  // Asks the window to close: the window-event handler may prevent it.
  virtual base::Status close() { return unsupported("close"); }
  virtual base::Status destroy() { return unsupported("destroy"); }
  virtual base::Status minimize() { return unsupported("minimize"); }
  virtual base::Status unminimize() { return unsupported("unminimize"); }
  virtual base::Status maximize() { return unsupported("maximize"); }
  virtual base::Status unmaximize() { return unsupported("unmaximize"); }
  virtual base::Status set_focus() { return unsupported("set_focus"); }
  // Shows a hidden window again where it was, without giving it the focus.
  virtual base::Status show_without_focus() { return unsupported("show_without_focus"); }
  // Shows a hidden window again minimised, without giving it the focus.
  virtual base::Status show_minimized_without_focus() { return unsupported("show_minimized_without_focus"); }
  virtual base::Result<bool> is_visible() const { return unsupported("is_visible"); }
  virtual base::Result<bool> is_minimized() const { return unsupported("is_minimized"); }
  virtual base::Result<bool> is_maximized() const { return unsupported("is_maximized"); }
  virtual base::Result<bool> is_fullscreen() const { return unsupported("is_fullscreen"); }
  virtual base::Status set_fullscreen(bool) { return unsupported("set_fullscreen"); }
  virtual base::Result<bool> is_decorated() const { return unsupported("is_decorated"); }
  virtual base::Status set_decorations(bool) { return unsupported("set_decorations"); }
  virtual base::Status set_shadow(bool) { return unsupported("set_shadow"); }
  virtual base::Result<bool> is_resizable() const { return unsupported("is_resizable"); }
  virtual base::Status set_resizable(bool) { return unsupported("set_resizable"); }
  virtual base::Status set_always_on_top(bool) { return unsupported("set_always_on_top"); }
  virtual base::Status set_title(std::string) { return unsupported("set_title"); }
  virtual base::Result<std::string> title() const { return unsupported("title"); }
  // None removes the limit.
  virtual base::Status set_min_size(std::optional<LogicalSize>) { return unsupported("set_min_size"); }
  virtual base::Status set_max_size(std::optional<LogicalSize>) { return unsupported("set_max_size"); }
  virtual base::Status set_size(LogicalSize) { return unsupported("set_size"); }
  virtual base::Result<LogicalSize> inner_size() const { return unsupported("inner_size"); }
  virtual base::Status set_position(LogicalPosition) { return unsupported("set_position"); }
  virtual base::Result<LogicalPosition> outer_position() const { return unsupported("outer_position"); }
  // Centres the window in its monitor's work area.
  virtual base::Status center() { return unsupported("center"); }
  // Moves the window with the pointer while the primary button is down.
  virtual base::Status start_dragging() { return unsupported("start_dragging"); }
  virtual base::Result<double> scale_factor() const { return unsupported("scale_factor"); }
  // None when the window is on no monitor.
  virtual base::Result<std::optional<Monitor>> current_monitor() const { return unsupported("current_monitor"); }
  virtual base::Result<std::optional<Monitor>> primary_monitor() const { return unsupported("primary_monitor"); }
  virtual base::Result<std::shared_ptr<NativeWindow>> native_window() const { return unsupported("native_window"); }
  // Whether the pointer's primary button is down now.
  virtual base::Result<bool> primary_button_down() const { return unsupported("primary_button_down"); }
  // Starts dragging `offer` out of the window with the copy action only,
  // while the primary button is down; `done` follows when the drag ends.
  virtual base::Status begin_drag_out(DragOutOffer, DragOutDone) { return unsupported("begin_drag_out"); }

 protected:
  static std::unexpected<std::string> unsupported(std::string_view operation) {
    return std::unexpected(not_supported_text(operation));
  }
};

}  // namespace shell
