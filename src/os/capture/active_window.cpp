#include "os/capture/active_window.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace os::capture {
namespace {

using Connection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

struct Opened {
  Connection connection{nullptr, xcb_disconnect};
  xcb_window_t root = 0;
};

std::optional<Opened> open(const std::optional<std::string>& display) {
  if (!display) return std::nullopt;
  int screen_number = 0;
  Opened out;
  out.connection.reset(xcb_connect(display->c_str(), &screen_number));
  xcb_connection_t* c = out.connection.get();
  if (!c || xcb_connection_has_error(c)) return std::nullopt;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return std::nullopt;
  out.root = it.data->root;
  return out;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : XCB_ATOM_NONE;
}

// A window-valued property; none when absent or zero.
std::optional<xcb_window_t> window_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  if (property == XCB_ATOM_NONE) return std::nullopt;
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr),
      &std::free);
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  xcb_window_t value = 0;
  std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::uint64_t> active_window_chain(const std::optional<std::string>& display, std::size_t owners) {
  std::vector<std::uint64_t> chain;
  auto opened = open(display);
  if (!opened) return chain;
  xcb_connection_t* c = opened->connection.get();
  auto window = window_property(c, opened->root, atom(c, "_NET_ACTIVE_WINDOW"));
  while (window && chain.size() <= owners) {
    chain.push_back(*window);
    window = window_property(c, *window, XCB_ATOM_WM_TRANSIENT_FOR);
  }
  return chain;
}

std::optional<bool> primary_button_held(const std::optional<std::string>& display) {
  auto opened = open(display);
  if (!opened) return std::nullopt;
  xcb_connection_t* c = opened->connection.get();
  Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, opened->root), nullptr),
                                         &std::free);
  if (!reply) return std::nullopt;
  return (reply->mask & XCB_BUTTON_MASK_1) != 0;
}

}  // namespace os::capture
