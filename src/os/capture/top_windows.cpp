#include "os/capture/top_windows.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "os/capture/window_filter.h"

namespace os::capture {
namespace {

struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

struct Connection {
  xcb_connection_t* c = nullptr;
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
};

constexpr std::uint32_t kIconicState = 3;

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  auto cookie = xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data());
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The 32-bit items of a property; empty when it is missing or of another format.
std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  if (property == XCB_ATOM_NONE) return {};
  auto cookie = xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
  if (!reply || reply->format != 32) return {};
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::vector<std::uint32_t>(data, data + count);
}

struct Atoms {
  xcb_atom_t stacking, current_desktop, wm_desktop, wm_state, net_wm_state, hidden, frame_extents;
};

// The child of the root that holds `window` (the window manager's frame).
xcb_window_t frame_of(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
  for (int depth = 0; depth < 16; ++depth) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree || tree->parent == root || tree->parent == XCB_WINDOW_NONE) return window;
    window = tree->parent;
  }
  return window;
}

std::optional<WindowFacts> facts_of(xcb_connection_t* c, xcb_window_t root, xcb_window_t client, const Atoms& atoms) {
  const xcb_window_t frame = frame_of(c, root, client);
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, frame), nullptr));
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr));
  if (!attributes || !geometry) return std::nullopt;
  WindowFacts facts;
  facts.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  auto state = cardinals(c, client, atoms.wm_state);
  facts.iconic = !state.empty() && state[0] == kIconicState;
  for (std::uint32_t atom : cardinals(c, client, atoms.net_wm_state)) {
    if (atom == atoms.hidden && atoms.hidden != XCB_ATOM_NONE) facts.iconic = true;
  }
  if (auto desktop = cardinals(c, client, atoms.wm_desktop); !desktop.empty()) facts.desktop = desktop[0];
  // A frame is a child of the root, so its position is in root coordinates.
  facts.x = geometry->x;
  facts.y = geometry->y;
  facts.width = std::int64_t{geometry->width} + 2 * geometry->border_width;
  facts.height = std::int64_t{geometry->height} + 2 * geometry->border_width;
  if (frame == client) {
    auto extents = cardinals(c, client, atoms.frame_extents);
    if (extents.size() == 4) {
      for (int i = 0; i < 4; ++i) facts.frame_extents[i] = extents[i];
    }
  }
  return facts;
}

}  // namespace

std::expected<std::vector<base::PhysicalRect>, ScreenError> list_capture_windows(
    const std::optional<std::string>& display) {
  if (!display) return std::unexpected(ScreenError::NoScreen);
  Connection held;
  int screen_number = 0;
  held.c = xcb_connect(display->c_str(), &screen_number);
  xcb_connection_t* c = held.c;
  if (!c || xcb_connection_has_error(c)) return std::unexpected(ScreenError::NoScreen);
  const xcb_screen_t* screen = nullptr;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == screen_number) screen = it.data;
  }
  if (!screen) return std::unexpected(ScreenError::NoScreen);
  const xcb_window_t root = screen->root;

  Atoms atoms{intern(c, "_NET_CLIENT_LIST_STACKING"), intern(c, "_NET_CURRENT_DESKTOP"),
              intern(c, "_NET_WM_DESKTOP"),           intern(c, "WM_STATE"),
              intern(c, "_NET_WM_STATE"),             intern(c, "_NET_WM_STATE_HIDDEN"),
              intern(c, "_GTK_FRAME_EXTENTS")};

  // Both lists run bottom to top; the capture wants topmost first.
  std::vector<xcb_window_t> order = cardinals(c, root, atoms.stacking);
  if (order.empty()) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) return std::unexpected(ScreenError::CopyFailed);
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    order.assign(children, children + xcb_query_tree_children_length(tree.get()));
  }
  std::reverse(order.begin(), order.end());

  std::optional<std::uint32_t> current_desktop;
  if (auto desktop = cardinals(c, root, atoms.current_desktop); !desktop.empty()) current_desktop = desktop[0];

  std::vector<base::PhysicalRect> windows;
  for (xcb_window_t window : order) {
    if (auto facts = facts_of(c, root, window, atoms)) collect_capture_window(*facts, current_desktop, windows);
  }
  return windows;
}

}  // namespace os::capture
