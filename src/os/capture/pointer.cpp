#include "os/capture/pointer.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace os::capture {

std::optional<base::PhysicalPoint> pointer_position(const std::optional<std::string>& display) {
  if (!display) return std::nullopt;
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> held(xcb_connect(display->c_str(), &screen_number),
                                                                      xcb_disconnect);
  xcb_connection_t* c = held.get();
  if (!c || xcb_connection_has_error(c)) return std::nullopt;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return std::nullopt;
  std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
      xcb_query_pointer_reply(c, xcb_query_pointer(c, it.data->root), nullptr), &std::free);
  if (!reply || !reply->same_screen) return std::nullopt;
  return base::PhysicalPoint{reply->root_x, reply->root_y};
}

}  // namespace os::capture
