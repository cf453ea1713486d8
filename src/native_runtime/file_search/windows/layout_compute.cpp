/*
 * Works out the rectangles of the bar, the card and the menu, and turns the bar's place into
 * fractions of a work area and back. The functions share no state, and their results depend only
 * on their arguments. Rectangle sums are done in 64-bit integers, so that adding 32-bit positions
 * and sizes cannot overflow, and are narrowed when the result is built. Saved fractions come back
 * as an anchor point, which compute_search_layout then fits into the work area.
 */
#include "native_runtime/file_search/windows/layout_compute.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "native_runtime/file_search/windows/saturating.h"

namespace native_runtime::file_search {
namespace {

constexpr double kMaxU32 = 4294967295.0;

// v × s, halves away from zero, held to the unsigned 32-bit range.
std::int64_t scaled(double v, double s) {
  const double product = std::round(v * s);
  // Written as a negated test so that NaN gives 0 too. For example, 148 at scale 1.25 gives 185.
  if (!(product > 0)) return 0;
  return static_cast<std::int64_t>(std::min(product, kMaxU32));
}

// min(c, hi), then lo when c < lo.
std::int64_t clamp_into(std::int64_t c, std::int64_t lo, std::int64_t hi) { return c < lo ? lo : std::min(c, hi); }

// Keeps the low 32 bits of a value out of range and does not saturate.
std::int32_t to_i32(std::int64_t v) { return static_cast<std::int32_t>(v); }
std::uint32_t to_u32(std::int64_t v) { return static_cast<std::uint32_t>(v); }

// Drops the fraction, so squared distances of 0.4 and 0.9 count as equal. NaN becomes the farthest
// distance, and the upper limit keeps the cast in range.
std::uint64_t distance_key(double squared) {
  if (std::isnan(squared)) return std::numeric_limits<std::uint64_t>::max();
  if (squared <= 0) return 0;
  if (squared >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(squared);
}

}  // namespace

SearchLayout compute_search_layout(const Rect& work_area, double scale, std::optional<SearchPoint> anchor,
                                   bool expanded) {
  const double s = std::isfinite(scale) ? std::clamp(scale, 0.5, 8.0) : 1.0;
  const auto px = [s](double v) { return scaled(v, s); };
  const std::int64_t width = work_area.width;
  const std::int64_t height = work_area.height;

  // The margin shrinks with small work areas: 1920 × 1080 at scale 1 gives 12, but a height of 80
  // gives 10.
  const std::int64_t m = std::min({px(12), width / 8, height / 8});
  const std::int64_t left = std::int64_t{work_area.x} + m;
  const std::int64_t top = std::int64_t{work_area.y} + m;
  // At least 1, so that the sizes and clamps below still have a valid span in an empty work area.
  const std::int64_t W = std::max<std::int64_t>(1, std::max<std::int64_t>(0, width - 2 * m));
  const std::int64_t H = std::max<std::int64_t>(1, std::max<std::int64_t>(0, height - 2 * m));

  const std::int64_t anchor_x = anchor ? anchor->x : left + px(24);
  const std::int64_t anchor_y = anchor ? anchor->y : top + px(40);

  const std::int64_t bw = std::min(W, std::max<std::int64_t>(1, px(148)));
  const std::int64_t bh = std::min(H, std::max<std::int64_t>(1, px(48)));
  // In a 1920 × 1080 area at scale 1, left is 12 and W is 1896, so the bar starts at 1760 at the
  // furthest.
  const std::int64_t bar_x = clamp_into(anchor_x, left, left + W - bw);
  const std::int64_t bar_y = clamp_into(anchor_y, top, top + H - bh);

  const std::int64_t ew0 = std::min(W, px(500));
  const std::int64_t ew = std::max<std::int64_t>(1, ew0);
  const std::int64_t eh = std::min(H, std::max<std::int64_t>(1, px(56)));
  // A bar right of the middle grows leftwards, keeping its right edge.
  const bool right_half = bar_x + bw / 2 > left + W / 2;
  // With bar_x at 1760 in that area, the middle of the bar, 1834, lies past 960. The wide bar
  // starts at 1760 + 148 - 500 = 1408, and both end at 1908.
  const std::int64_t ex_x = clamp_into(right_half ? bar_x + bw - ew0 : bar_x, left, left + W - ew);
  std::int64_t ex_y = clamp_into(bar_y, top, top + H - eh);

  const std::int64_t g = px(20);
  const std::int64_t room_below = std::max<std::int64_t>(0, (top + H) - (ex_y + eh + g));
  const std::int64_t room_above = std::max<std::int64_t>(0, ex_y - (top + g));
  // Below is preferred; above wins only when below is short and above has more room. With ex_y at
  // 900 in the same area, 92 is left below and 868 above, so the card goes above, 406 high, at y
  // 474.
  bool above = room_below < px(210) && room_above > room_below;
  const std::int64_t avail = above ? room_above : room_below;

  std::int64_t rh = 0;
  std::int64_t card_y = 0;
  // Needs some height beyond the bar and the gap. With H at 200 and scale 1, the card gets 200 -
  // 56 - 20 = 124. Only the expanded bar moves; the collapsed place computed above stays.
  if (H > eh + g && avail < px(140)) {
    // Neither side has room: the whole expanded layout moves to the top.
    ex_y = top;
    rh = std::max<std::int64_t>(1, std::min(H - eh - g, px(406)));
    card_y = top + eh + g;
    above = false;
  } else {
    rh = std::max<std::int64_t>(1, std::min(avail, px(406)));
    card_y = above ? ex_y - g - rh : ex_y + eh + g;
  }

  SearchLayout out;
  // The collapsed rectangle is reported in both states, and so is the card; `expanded` decides
  // only which rectangle the bar gets.
  out.anchor = {to_i32(bar_x), to_i32(bar_y), to_u32(bw), to_u32(bh)};
  out.card = {to_i32(ex_x), to_i32(card_y), to_u32(ew0), to_u32(rh)};
  out.bar = expanded ? Rect{to_i32(ex_x), to_i32(ex_y), to_u32(ew), to_u32(eh)} : out.anchor;
  out.scale = s;
  out.above = above;
  // Where the collapsed bar sits relative to the expanded one, divided by the scale: 1760 - 1408 =
  // 352 at scale 1.
  out.origin_x = static_cast<double>(to_i32(bar_x) - to_i32(ex_x)) / s;
  out.origin_y = static_cast<double>(to_i32(bar_y) - to_i32(ex_y)) / s;
  return out;
}

std::optional<std::size_t> nearest_search_monitor(const std::vector<SearchMonitor>& monitors, double x, double y) {
  std::optional<std::size_t> best;
  std::uint64_t best_key = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Rect& area = monitors[i].work_area;
    const double left = area.x;
    const double top = area.y;
    // Clamping finds the nearest point of the area, which is the point itself when it lies inside.
    const double cx = std::clamp(x, left, left + area.width);
    const double cy = std::clamp(y, top, top + area.height);
    const std::uint64_t key = distance_key((x - cx) * (x - cx) + (y - cy) * (y - cy));
    // The strict comparison keeps the earlier monitor on a tie. The first is taken even at the
    // largest key, so a list that is not empty always yields a choice.
    if (!best || key < best_key) {
      best = i;
      best_key = key;
    }
  }
  return best;
}

SavedAnchor saved_anchor_fractions(const Rect& bar, const SearchMonitor& monitor) {
  const Rect& area = monitor.work_area;
  const auto dx = static_cast<std::int32_t>(static_cast<std::uint32_t>(bar.x) - static_cast<std::uint32_t>(area.x));
  const auto dy = static_cast<std::int32_t>(static_cast<std::uint32_t>(bar.y) - static_cast<std::uint32_t>(area.y));
  // The lower bound of 1 prevents a division by zero. A bar 480 pixels into a width of 1920 is
  // stored as 0.25.
  return SavedAnchor{monitor.name, static_cast<double>(dx) / std::max<std::uint32_t>(area.width, 1),
                     static_cast<double>(dy) / std::max<std::uint32_t>(area.height, 1)};
}

SearchPoint anchor_from_fractions(const Rect& work_area, double fx, double fy) {
  const auto fraction = [](double f) { return std::isnan(f) ? f : std::clamp(f, 0.0, 1.0); };
  // The sums wrap in 32 bits like the rest of the window arithmetic.
  const auto add = [](std::int32_t base, std::int32_t offset) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(offset));
  };
  return SearchPoint{add(work_area.x, saturate_i32(fraction(fx) * work_area.width)),
                     add(work_area.y, saturate_i32(fraction(fy) * work_area.height))};
}

Rect place_search_menu(const Rect& work_area, double scale, SearchPoint point) {
  const auto truncated = [scale](double v) -> std::int64_t {
    // Cuts off where the layout rounds: 162 at scale 1.25 is 202.5 and gives 202. The scale is not
    // limited here; zero or NaN ends in a menu of 1 × 1.
    const double product = std::trunc(v * scale);
    if (!(product > 0)) return 0;
    return static_cast<std::int64_t>(std::min(product, kMaxU32));
  };
  const std::int64_t width = std::max<std::uint32_t>(work_area.width, 1);
  const std::int64_t height = std::max<std::uint32_t>(work_area.height, 1);
  const std::int64_t mw = std::min(width, std::max<std::int64_t>(1, truncated(300)));
  const std::int64_t mh = std::min(height, std::max<std::int64_t>(1, truncated(162)));
  // No margin is kept. At scale 1 in an area from 0 to 1920, a click at x 1900 puts the menu at
  // 1620.
  const std::int64_t x = clamp_into(point.x, work_area.x, std::int64_t{work_area.x} + width - mw);
  const std::int64_t y = clamp_into(point.y, work_area.y, std::int64_t{work_area.y} + height - mh);
  return Rect{to_i32(x), to_i32(y), to_u32(mw), to_u32(mh)};
}

}  // namespace native_runtime::file_search
