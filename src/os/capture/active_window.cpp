/*
 * Reads the active window with its chain of owners, and the state of the first pointer button,
 * over a connection opened for that one call.
 */
#include "os/capture/active_window.h"

#include "os/x11_connection.h"

namespace os::capture {

std::vector<std::uint64_t> active_window_chain(const std::optional<std::string>& display, std::size_t owners) {
  std::vector<std::uint64_t> chain;
  auto x = X11Connection::open(display);
  if (!x) return chain;
  auto window = x->read_window(x->root(), x->atom("_NET_ACTIVE_WINDOW"));
  // With owners = 2 the chain ends at three windows. The bound also ends a chain in which two
  // windows name each other as owner.
  while (window && chain.size() <= owners) {
    chain.push_back(*window);
    window = x->read_window(*window, XCB_ATOM_WM_TRANSIENT_FOR);
  }
  return chain;
}

std::optional<bool> primary_button_held(const std::optional<std::string>& display) {
  auto x = X11Connection::open(display);
  if (!x) return std::nullopt;
  auto pointer = x->reply(xcb_query_pointer_reply, xcb_query_pointer(x->get(), x->root()));
  if (!pointer) return std::nullopt;
  return ((*pointer)->mask & XCB_BUTTON_MASK_1) != 0;
}

}  // namespace os::capture
