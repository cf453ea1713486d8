#pragma once
// Inside this library only. The rows of PNG image data as the optimiser
// handles them: the geometry of the (interlaced or plain) passes, reversing
// and applying the five row filters, and the filter choice per row.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image_codec/png_optimiser.h"

namespace image_codec::png_detail {

struct PngLayout {
  std::uint8_t colour_type = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  std::uint8_t depth = 8;
  bool operator==(const PngLayout&) const = default;
};

unsigned png_channels(std::uint8_t colour_type);
unsigned bits_per_pixel(PngLayout layout);

// One pass of the image data: its rows start at `offset` and each is a
// filter byte followed by `row_bytes` bytes.
struct PassGeometry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t row_bytes = 0;
  std::size_t offset = 0;
  std::size_t stride() const { return row_bytes + 1; }
};

struct RasterGeometry {
  std::vector<PassGeometry> passes;  // only passes that hold pixels
  std::size_t total_bytes = 0;       // filter bytes included
  unsigned filter_step = 1;          // bytes between a byte and its left neighbour
};

// The passes of an image (seven for Adam7); none when the data would be
// larger than `limit` bytes.
std::optional<RasterGeometry> raster_geometry(std::uint32_t width, std::uint32_t height, PngLayout layout,
                                              bool interlaced, std::uint64_t limit);

// Reverses the row filters in place; false at a filter type above 4.
bool unfilter_rows(std::span<std::uint8_t> data, const RasterGeometry& geometry);

// Filters the rows of `raw` (its filter bytes are not read) into `out`, of
// the same size, with the given strategy.
void filter_rows(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out, const RasterGeometry& geometry,
                 PngFilterStrategy strategy);

}  // namespace image_codec::png_detail
