#pragma once
// Border following on a binary map (Suzuki and Abe, 8-connectivity): the
// outer border of every connected region, as the sequence of border pixels
// the walk steps on (a pixel the walk passes twice counts twice, so a line
// one pixel thick is walked there and back). Hole borders are walked too, to
// mark them, but not returned.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace native_runtime::local_ocr::engine {

struct GridPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const GridPoint&) const = default;
};

using Contour = std::vector<GridPoint>;

// The outer borders of at least `min_points` points in tracing order
// (raster order of their first pixel). None when more than `max_contours`
// of them are found; the walk stops there. `mask` is width × height, non-zero
// for the regions.
std::optional<std::vector<Contour>> trace_outer_borders(std::span<const std::uint8_t> mask, std::uint32_t width,
                                                        std::uint32_t height, std::size_t min_points,
                                                        std::size_t max_contours);

}  // namespace native_runtime::local_ocr::engine
