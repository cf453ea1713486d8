/*
 * Converts between window rectangles and the rounded outlines used to clip them.
 * placed_window_region and bar_region build a RoundRegion, region_scan_lines cuts it into
 * rectangles, and region_extents with bar_rect_from_extents leads from such rectangles back to the
 * bar. Outlines reach two pixels past the rectangle on every side, and the way back removes that
 * margin. Sums are made in 64 bits and clamped when corners are built.
 */
#include "native_runtime/file_search/windows/search_region.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "native_runtime/file_search/windows/saturating.h"

namespace native_runtime::file_search {
namespace {

std::int32_t add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(a + b, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::vector<Rect> region_scan_lines(const RoundRegion& region) {
  std::vector<Rect> out;
  // The far corner lies one past the covered area, hence the extra 1: x1 = -2 and x2 = 151 cover
  // 152 columns, -2 to 149.
  const std::int64_t width = std::int64_t{region.x2} - region.x1 - 1;
  const std::int64_t height = std::int64_t{region.y2} - region.y1 - 1;
  if (width <= 0 || height <= 0) return out;
  // The axes are full diameters, so they are held to the outline's size and then halved; a
  // negative value gives square corners.
  const double rx = std::min<double>(std::max(region.axes, 0), static_cast<double>(width)) / 2.0;
  const double ry = std::min<double>(std::max(region.axes, 0), static_cast<double>(height)) / 2.0;
  // Every row keeps at least one pixel so the extents stay the outline's.
  const std::int64_t max_inset = (width - 1) / 2;
  for (std::int64_t row = 0; row < height; ++row) {
    // Rows are measured at their middle. In a 152 by 52 outline with axes 52, row 0 is 25.5 from
    // the corner centre, so q is about 0.98, the inset 21 and the row 110 wide.
    const double centre = row + 0.5;
    double dy = 0;
    if (centre < ry) dy = ry - centre;
    if (centre > height - ry) dy = centre - (height - ry);
    std::int64_t inset = 0;
    if (dy > 0 && ry > 0) {
      const double q = std::min(1.0, dy / ry);
      inset = std::min<std::int64_t>(std::llround(rx - rx * std::sqrt(1.0 - q * q)), max_inset);
    }
    const Rect line{static_cast<std::int32_t>(region.x1 + inset), static_cast<std::int32_t>(region.y1 + row),
                    static_cast<std::uint32_t>(width - 2 * inset), 1};
    // Only a directly following row with the same span extends the last rectangle, so the straight
    // sides collapse into one tall rectangle.
    if (!out.empty() && out.back().x == line.x && out.back().width == line.width &&
        std::int64_t{out.back().y} + out.back().height == line.y) {
      ++out.back().height;
    } else {
      out.push_back(line);
    }
  }
  return out;
}

std::optional<Rect> region_extents(const std::vector<Rect>& rects) {
  if (rects.empty()) return std::nullopt;
  // The starting values are the reverse extremes, so the first rectangle replaces all four.
  std::int64_t left = std::numeric_limits<std::int64_t>::max();
  std::int64_t top = left;
  std::int64_t right = std::numeric_limits<std::int64_t>::min();
  std::int64_t bottom = right;
  for (const auto& r : rects) {
    left = std::min<std::int64_t>(left, r.x);
    top = std::min<std::int64_t>(top, r.y);
    right = std::max<std::int64_t>(right, std::int64_t{r.x} + r.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t{r.y} + r.height);
  }
  return Rect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
              static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

// A window of 148 by 48 with radius 24 at scale 1 gets corners (-2, -2) and (151, 51) and axes 48
// + 4 = 52.
RoundRegion placed_window_region(std::uint32_t width, std::uint32_t height, double scale, double radius) {
  const std::int32_t axes = add(saturate_i32(std::round(2.0 * scale * radius)), 4);
  return RoundRegion{-2, -2, add(width, 3), add(height, 3), axes};
}

// The axes equal the outline's full height, which makes the ends half circles when the bar is at
// least as wide as it is high. A 148 by 48 bar at (100, 50) in a window at (90, 40) gets corners
// (8, 8) and (161, 61).
RoundRegion bar_region(const Rect& rect, const Rect& origin) {
  const std::int64_t left = std::int64_t{rect.x} - origin.x;
  const std::int64_t top = std::int64_t{rect.y} - origin.y;
  return RoundRegion{add(left, -2), add(top, -2), add(left + rect.width, 3), add(top + rect.height, 3),
                     add(rect.height, 4)};
}

// Extents (8, 8) of 152 by 52 in a window at (90, 40) give back (100, 50) of 148 by 48. Comparing
// with 4 first keeps the unsigned subtraction from wrapping, and a smaller box still yields one
// pixel.
Rect bar_rect_from_extents(std::int32_t window_x, std::int32_t window_y, const Rect& box) {
  return Rect{add(std::int64_t{window_x} + box.x, 2), add(std::int64_t{window_y} + box.y, 2),
              std::max<std::uint32_t>(1, box.width > 4 ? box.width - 4 : 0),
              std::max<std::uint32_t>(1, box.height > 4 ? box.height - 4 : 0)};
}

}  // namespace native_runtime::file_search
