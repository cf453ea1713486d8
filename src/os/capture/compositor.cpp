#include "os/capture/compositor.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace os::capture {
namespace {

struct Free {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

std::optional<bool> compositing_manager_running(const std::optional<std::string>& display) {
  if (!display) return std::nullopt;
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display->c_str(), &screen_number);
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> held(c, xcb_disconnect);
  if (!c || xcb_connection_has_error(c)) return std::nullopt;
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen_number);
  std::unique_ptr<xcb_intern_atom_reply_t, Free> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
  if (!atom) return std::nullopt;
  std::unique_ptr<xcb_get_selection_owner_reply_t, Free> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
  if (!owner) return std::nullopt;
  return owner->owner != XCB_WINDOW_NONE;
}

}  // namespace os::capture
