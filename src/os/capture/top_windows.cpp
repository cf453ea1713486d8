/*
 * Builds the list of window rectangles a capture can pick from. It takes the stacking order from
 * the root window, gathers the facts of each window through several round trips, and hands them to
 * collect_capture_window, which works on the list built so far. Windows can vanish between these
 * requests, so a window that no longer answers is skipped rather than failing the whole list.
 */
#include "os/capture/top_windows.h"

#include <algorithm>

#include "os/capture/window_filter.h"
#include "os/x11_connection.h"

namespace os::capture {
namespace {

constexpr std::uint32_t kIconicState = 3;

struct Atoms {
  xcb_atom_t stacking, current_desktop, wm_desktop, wm_state, net_wm_state, hidden, frame_extents;
};

// The 32-bit items of a property whatever type a window manager stored it as.
std::vector<std::uint32_t> items(const X11Connection& x, xcb_window_t window, xcb_atom_t property) {
  return x.read_u32_list(window, property, XCB_GET_PROPERTY_TYPE_ANY);
}

// The child of the root that holds `window` (the window manager's frame).
xcb_window_t frame_of(const X11Connection& x, xcb_window_t window) {
  // Climbs from parent to parent until the next one up is the root. A window that already is a
  // child of the root comes back unchanged, which facts_of uses to tell that it has no frame. If a
  // query fails, the window reached so far is returned; the bound of 16 limits the round trips.
  for (int depth = 0; depth < 16; ++depth) {
    auto tree = x.reply(xcb_query_tree_reply, xcb_query_tree(x.get(), window));
    if (!tree || (*tree)->parent == x.root() || (*tree)->parent == XCB_WINDOW_NONE) return window;
    window = (*tree)->parent;
  }
  return window;
}

std::optional<WindowFacts> facts_of(const X11Connection& x, xcb_window_t client, const Atoms& atoms) {
  // Map state and geometry are asked of the frame, which is what stands on the screen, while the
  // properties are read from the client, where they are stored.
  const xcb_window_t frame = frame_of(x, client);
  auto attributes = x.reply(xcb_get_window_attributes_reply, xcb_get_window_attributes(x.get(), frame));
  auto geometry = x.reply(xcb_get_geometry_reply, xcb_get_geometry(x.get(), frame));
  if (!attributes || !geometry) return std::nullopt;
  WindowFacts facts;
  facts.viewable = (*attributes)->map_state == XCB_MAP_STATE_VIEWABLE;
  auto state = items(x, client, atoms.wm_state);
  facts.iconic = !state.empty() && state[0] == kIconicState;
  for (std::uint32_t atom : items(x, client, atoms.net_wm_state)) {
    // Without the second test, a missing atom, which is 0, would match a 0 in the list and mark
    // the window as iconic.
    if (atom == atoms.hidden && atoms.hidden != XCB_ATOM_NONE) facts.iconic = true;
  }
  if (auto desktop = items(x, client, atoms.wm_desktop); !desktop.empty()) facts.desktop = desktop[0];
  // A frame is a child of the root, so its position is in root coordinates.
  const xcb_get_geometry_reply_t& g = **geometry;
  facts.x = g.x;
  facts.y = g.y;
  // X11 sizes leave out the border, which lies on both sides: a width of 100 with a border of 2
  // covers 104. The position is already the border's outer corner.
  facts.width = std::int64_t{g.width} + 2 * g.border_width;
  facts.height = std::int64_t{g.height} + 2 * g.border_width;
  // These extents are the margins, such as shadows, that a client draws inside its own window.
  // They matter only where the client itself is the measured window; a list without exactly four
  // items is ignored.
  if (frame == client) {
    auto extents = items(x, client, atoms.frame_extents);
    if (extents.size() == 4) {
      for (int i = 0; i < 4; ++i) facts.frame_extents[i] = extents[i];
    }
  }
  return facts;
}

}  // namespace

std::expected<std::vector<base::PhysicalRect>, ScreenError> list_capture_windows(
    const std::optional<std::string>& display) {
  auto x = X11Connection::open(display);
  if (!x) return std::unexpected(ScreenError::NoScreen);
  const xcb_window_t root = x->root();

  Atoms atoms{x->atom("_NET_CLIENT_LIST_STACKING"), x->atom("_NET_CURRENT_DESKTOP"),
              x->atom("_NET_WM_DESKTOP"),           x->atom("WM_STATE"),
              x->atom("_NET_WM_STATE"),             x->atom("_NET_WM_STATE_HIDDEN"),
              x->atom("_GTK_FRAME_EXTENTS")};

  // Both lists run bottom to top; the capture wants topmost first.
  std::vector<xcb_window_t> order = items(*x, root, atoms.stacking);
  // Without a window manager the stacking property is absent, and the root's children stand in for
  // it. They are copied because the array belongs to the reply.
  if (order.empty()) {
    auto tree = x->reply(xcb_query_tree_reply, xcb_query_tree(x->get(), root));
    if (!tree) return std::unexpected(ScreenError::CopyFailed);
    const xcb_window_t* children = xcb_query_tree_children(tree->get());
    order.assign(children, children + xcb_query_tree_children_length(tree->get()));
  }
  std::reverse(order.begin(), order.end());

  // Stays none when the root names no desktop, so that desktop 0 is not assumed.
  std::optional<std::uint32_t> current_desktop;
  if (auto desktop = items(*x, root, atoms.current_desktop); !desktop.empty()) current_desktop = desktop[0];

  std::vector<base::PhysicalRect> windows;
  for (xcb_window_t window : order) {
    if (auto facts = facts_of(*x, window, atoms)) collect_capture_window(*facts, current_desktop, windows);
  }
  return windows;
}

}  // namespace os::capture
