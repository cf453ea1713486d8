/*
 * Sets a window's bounding region from rectangles and reads back the box around it. Both ways open
 * a connection for the one call and go on only if the server has the SHAPE extension.
 */
#include "os/capture/bounding_shape.h"

#include <xcb/shape.h>

#include <algorithm>
#include <vector>

#include "os/x11_connection.h"

namespace os::capture {
namespace {

// None without a connection or the extension.
std::optional<X11Connection> connect_with_shape(const std::optional<std::string>& display) {
  auto x = X11Connection::open(display);
  if (!x || !x->has_extension(xcb_shape_id)) return std::nullopt;
  return x;
}

}  // namespace

bool set_bounding_shape(const std::optional<std::string>& display, std::uint64_t window,
                        std::span<const base::PhysicalRect> rects) {
  // Zero is no window in X11, so no connection is opened for it.
  if (window == 0) return false;
  auto x = connect_with_shape(display);
  if (!x) return false;
  std::vector<xcb_rectangle_t> out;
  out.reserve(rects.size());
  // Sizes are capped because a cast alone would wrap: a width of 65546 would become 10.
  for (const auto& r : rects) {
    // The protocol's fields are 16 bits; windows are far smaller than that.
    out.push_back({static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                   static_cast<std::uint16_t>(std::min<std::uint32_t>(r.width, 0xffff)),
                   static_cast<std::uint16_t>(std::min<std::uint32_t>(r.height, 0xffff))});
  }
  // YX_BANDED promises the server an order it may rely on: rectangles sorted by y, then x, with
  // those of a band sharing top and height. The caller must deliver them so. An empty list is a
  // valid request and leaves nothing of the window showing.
  return !x->check(xcb_shape_rectangles_checked(x->get(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                                                XCB_CLIP_ORDERING_YX_BANDED, static_cast<xcb_window_t>(window), 0, 0,
                                                static_cast<std::uint32_t>(out.size()), out.data()));
}

std::optional<base::PhysicalRect> bounding_shape_extents(const std::optional<std::string>& display,
                                                         std::uint64_t window) {
  if (window == 0) return std::nullopt;
  auto x = connect_with_shape(display);
  if (!x) return std::nullopt;
  auto extents = x->reply(xcb_shape_query_extents_reply,
                          xcb_shape_query_extents(x->get(), static_cast<xcb_window_t>(window)));
  // The server gives extents for a window without a shape too, so the flag has to decide, not the
  // numbers.
  if (!extents || !(*extents)->bounding_shaped) return std::nullopt;
  const auto& e = **extents;
  return base::PhysicalRect{e.bounding_shape_extents_x, e.bounding_shape_extents_y, e.bounding_shape_extents_width,
                            e.bounding_shape_extents_height};
}

}  // namespace os::capture
