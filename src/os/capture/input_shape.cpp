/*
 * Sets a window's input region to no rectangles in one checked request, so pointer events go to
 * what lies below; the bounding region, which governs what shows, is not touched.
 */
#include "os/capture/input_shape.h"

#include <xcb/shape.h>

#include "os/x11_connection.h"

namespace os::capture {

bool clear_input_shape(const std::optional<std::string>& display, std::uint64_t window) {
  if (window == 0) return false;
  auto x = X11Connection::open(display);
  if (!x || !x->has_extension(xcb_shape_id)) return false;
  // No rectangles: the input region is empty.
  return !x->check(xcb_shape_rectangles_checked(x->get(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                                XCB_CLIP_ORDERING_UNSORTED, static_cast<xcb_window_t>(window), 0, 0,
                                                0, nullptr));
}

}  // namespace os::capture
