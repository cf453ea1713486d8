#pragma once
// The screen of a Wayland session as pixels, through the compositor's
// screencopy protocol (wlroots compositors such as sway and Hyprland): every
// output copied once and laid out where the compositor places it. Over a
// connection of its own (os/wayland/connection.h); blocking.
#include <cstdint>
#include <expected>
#include <vector>

#include "base/geometry.h"

namespace os {
class Env;
}

namespace os::capture {

enum class WaylandCaptureError {
  NoDisplay,   // no Wayland display, or it does not answer
  NotOffered,  // the compositor offers no screencopy (GNOME, KDE): ask the desktop portal
  Failed,      // an output could not be copied
};

struct WaylandOutputArea {
  base::PhysicalRect bounds;  // physical pixels of the whole desktop
  double scale = 1;
};

// The outputs' areas, in the compositor's order, and the rectangle they span.
struct WaylandLayout {
  std::vector<WaylandOutputArea> outputs;
  base::PhysicalRect bounds;
  bool screencopy = false;  // whether the compositor offers to copy outputs
};

std::expected<WaylandLayout, WaylandCaptureError> wayland_screen_layout(const Env& env);

// Blue, green, red and one byte of 255 per pixel of `area` (rows top to
// bottom); parts of `area` that no output covers are black.
std::expected<std::vector<std::uint8_t>, WaylandCaptureError> read_wayland_screen_bgra(const Env& env,
                                                                                      const base::PhysicalRect& area);

}  // namespace os::capture
