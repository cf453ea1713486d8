/*
 * Asks the server once for the pointer's root coordinates, and gives none when they would belong
 * to another screen's root.
 */
#include "os/capture/pointer.h"

#include "os/x11_connection.h"

namespace os::capture {

std::optional<base::PhysicalPoint> pointer_position(const std::optional<std::string>& display) {
  auto x = X11Connection::open(display);
  if (!x) return std::nullopt;
  auto pointer = x->reply(xcb_query_pointer_reply, xcb_query_pointer(x->get(), x->root()));
  if (!pointer || !(*pointer)->same_screen) return std::nullopt;
  return base::PhysicalPoint{(*pointer)->root_x, (*pointer)->root_y};
}

}  // namespace os::capture
