#include "os/capture/bounding_shape.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace os::capture {
namespace {

using Connection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

// Null without a connection or the extension.
Connection connect_with_shape(const std::optional<std::string>& display) {
  Connection held(nullptr, xcb_disconnect);
  if (!display) return held;
  held.reset(xcb_connect(display->c_str(), nullptr));
  if (!held || xcb_connection_has_error(held.get())) return Connection(nullptr, xcb_disconnect);
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(held.get(), &xcb_shape_id);
  if (!shape || !shape->present) return Connection(nullptr, xcb_disconnect);
  return held;
}

}  // namespace

bool set_bounding_shape(const std::optional<std::string>& display, std::uint64_t window,
                        std::span<const base::PhysicalRect> rects) {
  if (window == 0) return false;
  auto held = connect_with_shape(display);
  if (!held) return false;
  std::vector<xcb_rectangle_t> out;
  out.reserve(rects.size());
  for (const auto& r : rects) {
    // The protocol's fields are 16 bits; windows are far smaller than that.
    out.push_back({static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                   static_cast<std::uint16_t>(std::min<std::uint32_t>(r.width, 0xffff)),
                   static_cast<std::uint16_t>(std::min<std::uint32_t>(r.height, 0xffff))});
  }
  auto cookie = xcb_shape_rectangles_checked(held.get(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                                             XCB_CLIP_ORDERING_YX_BANDED, static_cast<xcb_window_t>(window), 0, 0,
                                             static_cast<std::uint32_t>(out.size()), out.data());
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(held.get(), cookie), &std::free);
  return !error;
}

std::optional<base::PhysicalRect> bounding_shape_extents(const std::optional<std::string>& display,
                                                         std::uint64_t window) {
  if (window == 0) return std::nullopt;
  auto held = connect_with_shape(display);
  if (!held) return std::nullopt;
  std::unique_ptr<xcb_shape_query_extents_reply_t, decltype(&std::free)> reply(
      xcb_shape_query_extents_reply(held.get(), xcb_shape_query_extents(held.get(), static_cast<xcb_window_t>(window)),
                                    nullptr),
      &std::free);
  if (!reply || !reply->bounding_shaped) return std::nullopt;
  return base::PhysicalRect{reply->bounding_shape_extents_x, reply->bounding_shape_extents_y,
                            reply->bounding_shape_extents_width, reply->bounding_shape_extents_height};
}

}  // namespace os::capture
