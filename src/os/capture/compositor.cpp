/*
 * Asks who owns the compositing selection of the connection's screen, _NET_WM_CM_S0 on screen 0. A
 * failed atom or reply gives none, which keeps "unknown" apart from "not running".
 */
#include "os/capture/compositor.h"

#include "os/x11_connection.h"

namespace os::capture {

std::optional<bool> compositing_manager_running(const std::optional<std::string>& display) {
  auto x = X11Connection::open(display);
  if (!x) return std::nullopt;
  const xcb_atom_t selection = x->make_atom("_NET_WM_CM_S" + std::to_string(x->screen_number()));
  if (selection == XCB_ATOM_NONE) return std::nullopt;
  auto owner = x->reply(xcb_get_selection_owner_reply, xcb_get_selection_owner(x->get(), selection));
  if (!owner) return std::nullopt;
  return (*owner)->owner != XCB_WINDOW_NONE;
}

}  // namespace os::capture
