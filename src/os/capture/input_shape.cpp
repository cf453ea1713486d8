#include "os/capture/input_shape.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace os::capture {

bool clear_input_shape(const std::optional<std::string>& display, std::uint64_t window) {
  if (!display || window == 0) return false;
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> held(xcb_connect(display->c_str(), nullptr),
                                                                      xcb_disconnect);
  xcb_connection_t* c = held.get();
  if (!c || xcb_connection_has_error(c)) return false;
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
  if (!shape || !shape->present) return false;
  // No rectangles: the input region is empty.
  auto cookie = xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                                             static_cast<xcb_window_t>(window), 0, 0, 0, nullptr);
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(c, cookie), &std::free);
  return !error;
}

}  // namespace os::capture
