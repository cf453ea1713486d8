#pragma once
// The window operations the window chrome needs, declared here so that the
// chrome knows nothing of the shell: the platform window a shadow follows,
// the surface it paints, the hook that sees the owner change, and the window
// whose corners are rounded. The application wires the shell's windows in.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/geometry.h"
#include "base/result.h"
#include "base/window_state.h"

namespace platform::window_shadow {

using base::PhysicalPoint;
using base::PhysicalRect;
using base::PhysicalSize;

// How the owner stands, and what happened to it.
using OwnerState = base::WindowState;
using OwnerEvent = base::WindowChange;

class ShadowOwner;

// A surface of the program's own that shows premultiplied pixels, never takes
// input or the focus, and goes with the object. Main thread only.
class ShadowSurface {
 public:
  virtual ~ShadowSurface() = default;
  // `pixels` (size.width x size.height, top row first, blue, green, red and
  // alpha premultiplied) at `at`; does not show a hidden surface.
  virtual base::Status update(std::span<const std::uint8_t> pixels, PhysicalSize size, PhysicalPoint at) = 0;
  // Shows the surface at `at` with `size`, directly below `owner`.
  virtual base::Status show_below(const ShadowOwner& owner, PhysicalPoint at, PhysicalSize size) = 0;
  virtual void hide() = 0;
};

// Called on the main thread for every change of the owner until Destroyed.
class OwnerHook {
 public:
  virtual ~OwnerHook() = default;
  virtual void on_owner_event(ShadowOwner& owner, OwnerEvent event) = 0;
};

// The platform window beneath a window. Errors are the system's description.
class ShadowOwner {
 public:
  virtual ~ShadowOwner() = default;
  virtual base::Status clear_clip_region() = 0;
  virtual base::Result<OwnerState> state() const = 0;
  // The client area's size, and the screen position of its top-left corner.
  virtual base::Result<PhysicalSize> client_size() const = 0;
  virtual base::Result<PhysicalPoint> client_origin() const = 0;
  // The bounds of the monitor the owner is on, or nearest to.
  virtual base::Result<PhysicalRect> nearest_monitor() const = 0;
  // Dots per inch (96 at scale 1); 0 when unknown.
  virtual std::uint32_t dpi() const = 0;
  virtual base::Result<std::unique_ptr<ShadowSurface>> create_surface() const = 0;
  // One hook per id, kept until the owner is destroyed.
  virtual base::Status add_hook(std::uint32_t id, std::shared_ptr<OwnerHook> hook) = 0;
  virtual std::shared_ptr<OwnerHook> find_hook(std::uint32_t id) const = 0;
};

// How a task handed to the main thread ended.
enum class MainThreadRun { Ran, Dropped, NoApplication };

// A window of the application whose corners may be rounded.
class CornerWindow {
 public:
  virtual ~CornerWindow() = default;
  virtual const std::string& label() const = 0;
  // Runs `work` on the main thread (directly when already there) and waits.
  virtual MainThreadRun run_on_main_thread(const std::function<void()>& work) = 0;
  // The platform window beneath; the shell's text when there is none.
  virtual base::Result<std::shared_ptr<ShadowOwner>> owner() const = 0;
};

}  // namespace platform::window_shadow
