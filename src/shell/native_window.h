#pragma once
// The platform window beneath a shell window, the hooks a program puts on it
// and the layered surfaces it makes.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/not_supported.h"
#include "shell/types.h"

namespace shell {

class NativeWindow;

// A program's hook on one platform window. The shell calls it on the main
// thread for every change of the window and holds it until the window is
// destroyed; Destroyed is its last call.
class NativeSubclass {
 public:
  virtual ~NativeSubclass() = default;
  virtual void on_native_event(NativeWindow& window, NativeEventKind kind) = 0;
};

// A top-level surface of the program's own that shows premultiplied pixels
// with their alpha, never takes the pointer, the keyboard or the focus, and
// goes with the object. Main thread only. Errors are the system's
// description of the failure.
class LayeredSurface {
 public:
  virtual ~LayeredSurface() = default;
  virtual std::uint64_t handle() const = 0;
  // Takes `pixels` (size.width x size.height, top row first, 4 bytes a pixel:
  // blue, green, red, alpha, premultiplied) as its content, with its top-left
  // corner at `at`. Does not show a hidden surface.
  virtual base::Status update(std::span<const std::uint8_t> pixels, PhysicalSize size, PhysicalPoint at) = 0;
  // Shows the surface at `at` with `size`, directly below `owner` in the
  // stacking order.
  virtual base::Status show_below(const NativeWindow& owner, PhysicalPoint at, PhysicalSize size) = 0;
  virtual void hide() = 0;
};

// The platform window beneath a shell window (an X11 window for the GTK
// backend), asked and changed directly rather than through the shell. Every
// call is carried to the main thread and awaited.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual std::uint64_t handle() const = 0;
  // Whether the handle still names a window.
  virtual bool exists() const = 0;
  // Hides (unmaps) the window without activating anything.
  virtual base::Status hide() = 0;
  virtual bool is_visible() const = 0;

  // Removes the window's clipping shape; the error is the system's
  // description ("... (os error N)").
  virtual base::Status clear_clip_region() { return unsupported("clear_clip_region"); }
  virtual base::Result<NativeWindowState> state() const { return unsupported("state"); }
  // The client area's size, and the screen position of its top-left corner.
  virtual base::Result<PhysicalSize> client_size() const { return unsupported("client_size"); }
  virtual base::Result<PhysicalPoint> client_origin() const { return unsupported("client_origin"); }
  // The bounds of the monitor the window is on, or nearest to.
  virtual base::Result<PhysicalRect> nearest_monitor() const { return unsupported("nearest_monitor"); }
  // Dots per inch of the window's pixels (96 at scale 1); 0 when unknown.
  virtual std::uint32_t dpi() const { return 0; }
  // Lets every pointer event pass through the window to what lies below.
  virtual base::Status clear_input_shape() { return unsupported("clear_input_shape"); }
  virtual base::Result<std::unique_ptr<LayeredSurface>> create_layered_surface() const {
    return unsupported("create_layered_surface");
  }
  // One hook per id; the shell keeps it until the window is destroyed.
  virtual base::Status add_subclass(std::uint32_t id, std::shared_ptr<NativeSubclass> subclass) {
    (void)id;
    (void)subclass;
    return unsupported("add_subclass");
  }
  virtual std::shared_ptr<NativeSubclass> find_subclass(std::uint32_t id) const {
    (void)id;
    return nullptr;
  }

 protected:
  static std::unexpected<std::string> unsupported(std::string_view operation) {
    return std::unexpected(not_supported_text(operation));
  }
};

}  // namespace shell
