#pragma once
// The rounded outlines the search windows are clipped to, as the X Shape
// extension takes them: scan-line rectangles relative to the window. A round
// rectangle given by corners (x1, y1) and (x2, y2) covers [x1, x2 - 1) by
// [y1, y2 - 1), the convention the bar's visible rectangle is read back with.
#include <cstdint>
#include <optional>
#include <vector>

#include "native_runtime/file_search/windows/search_layout.h"

namespace native_runtime::file_search {

struct RoundRegion {
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;
  std::int32_t x2 = 0;
  std::int32_t y2 = 0;
  std::int32_t axes = 0;  // both corner ellipse axes
  bool operator==(const RoundRegion&) const = default;
};

// Rows of equal span merged, top to bottom (Y-X banded); empty when the
// outline covers nothing.
std::vector<Rect> region_scan_lines(const RoundRegion& region);
// The bounding box of the rectangles; none for an empty list.
std::optional<Rect> region_extents(const std::vector<Rect>& rects);

// A placed window of `width` × `height` with its corner radius at `scale`:
// axes round(2 · scale · radius) + 4, corners (−2, −2) and (w + 3, h + 3).
RoundRegion placed_window_region(std::uint32_t width, std::uint32_t height, double scale, double radius);

// The bar's pill for `rect` in a window whose top-left corner is `origin`'s.
RoundRegion bar_region(const Rect& rect, const Rect& origin);
// The rectangle a bar window at (window_x, window_y) shows with a shape whose
// extents are `box`: the inverse of bar_region.
Rect bar_rect_from_extents(std::int32_t window_x, std::int32_t window_y, const Rect& box);

}  // namespace native_runtime::file_search
