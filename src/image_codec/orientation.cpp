/*
 * Turns stored pixels upright by copying them to their new places. copy_oriented_rows produces any
 * range of output rows, either by walking output rows when the axes stay or by walking stored rows
 * when they swap. apply_orientation calls it strip by strip to fill a second buffer, then replaces
 * the picture's pixels and size together.
 */
#include "image_codec/orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace image_codec {

Orientation orientation_from_exif(std::uint32_t value) {
  if (value < 1 || value > 8) return Orientation::Normal;
  return static_cast<Orientation>(value);
}

bool orientation_swaps_axes(Orientation orientation) {
  return orientation == Orientation::Transpose || orientation == Orientation::Rotate90 ||
         orientation == Orientation::Transverse || orientation == Orientation::Rotate270;
}

namespace {

// One pixel of `bpp` bytes; the common sizes copy as fixed-size moves.
inline void copy_pixel(std::uint8_t* to, const std::uint8_t* from, std::size_t bpp) {
  // A constant size lets the compiler turn memcpy into plain moves; the default covers sizes such
  // as 6 or 8 bytes for 16-bit colour.
  switch (bpp) {
    case 3: std::memcpy(to, from, 3); break;
    case 4: std::memcpy(to, from, 4); break;
    case 1: *to = *from; break;
    default: std::memcpy(to, from, bpp); break;
  }
}

}  // namespace

void copy_oriented_rows(const std::uint8_t* stored, std::uint32_t width, std::uint32_t height, std::size_t bpp,
                        Orientation orientation, std::uint32_t first, std::uint32_t count, std::uint8_t* out,
                        std::size_t stride) {
  const std::size_t w = width;
  const std::size_t h = height;
  const std::size_t row_bytes = w * bpp;
  if (!orientation_swaps_axes(orientation)) {
    // Rotate180 is both flips at once, so it appears in both conditions.
    const bool flip_x = orientation == Orientation::MirrorHorizontal || orientation == Orientation::Rotate180;
    const bool flip_y = orientation == Orientation::MirrorVertical || orientation == Orientation::Rotate180;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::size_t y = first + k;
      // With 10 stored rows and flip_y, output row 0 reads stored row 9.
      const std::uint8_t* from = stored + (flip_y ? h - 1 - y : y) * row_bytes;
      std::uint8_t* to = out + k * stride;
      if (!flip_x) {
        std::memcpy(to, from, row_bytes);
        continue;
      }
      for (std::size_t x = 0; x < w; ++x) copy_pixel(to + x * bpp, from + (w - 1 - x) * bpp, bpp);
    }
    return;
  }
  // Output row y is stored column y (Transpose, Rotate90) or w - 1 - y; output
  // column x is stored row x (Transpose, Rotate270) or h - 1 - x. Walking the
  // stored rows once per strip reads a few neighbouring pixels of each row.
  const bool column_from_end = orientation == Orientation::Transverse || orientation == Orientation::Rotate270;
  // For a 3x2 picture under Rotate90 the output is 2x3: stored row 0 lands in column 2 - 1 - 0 =
  // 1, so the top left pixel ends at the top right.
  const bool row_from_end = orientation == Orientation::Rotate90 || orientation == Orientation::Transverse;
  for (std::size_t sy = 0; sy < h; ++sy) {
    const std::uint8_t* row = stored + sy * row_bytes;
    const std::size_t x = row_from_end ? h - 1 - sy : sy;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::size_t y = first + k;
      const std::size_t sx = column_from_end ? w - 1 - y : y;
      copy_pixel(out + k * stride + x * bpp, row + sx * bpp, bpp);
    }
  }
}

DecodedImage apply_orientation(DecodedImage image, Orientation orientation) {
  // Returning early also keeps empty pictures away from the copying.
  if (orientation == Orientation::Normal || image.width == 0 || image.height == 0) return image;
  const bool swap = orientation_swaps_axes(orientation);
  const std::uint32_t out_w = swap ? image.height : image.width;
  const std::uint32_t out_h = swap ? image.width : image.height;
  const std::size_t bpp = image.bytes_per_pixel();
  const std::size_t out_row = std::size_t(out_w) * bpp;
  // Swapping the sides does not change the number of pixels, so the size stays the same.
  std::vector<std::uint8_t> out(image.pixels.size());
  constexpr std::uint32_t kStrip = 16;
  // Forty output rows go as strips of 16, 16 and 8.
  for (std::uint32_t y = 0; y < out_h; y += kStrip) {
    copy_oriented_rows(image.pixels.data(), image.width, image.height, bpp, orientation, y,
                       std::min(kStrip, out_h - y), out.data() + y * out_row, out_row);
  }
  image.pixels = std::move(out);
  image.width = out_w;
  image.height = out_h;
  return image;
}

}  // namespace image_codec
