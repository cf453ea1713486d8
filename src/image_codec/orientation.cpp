#include "image_codec/orientation.h"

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

DecodedImage apply_orientation(DecodedImage image, Orientation orientation) {
  if (orientation == Orientation::Normal || image.width == 0 || image.height == 0) return image;
  const std::size_t w = image.width;
  const std::size_t h = image.height;
  const std::size_t bpp = image.bytes_per_pixel();
  const bool swap = orientation_swaps_axes(orientation);
  const std::size_t out_w = swap ? h : w;
  const std::size_t out_h = swap ? w : h;
  std::vector<std::uint8_t> out(image.pixels.size());
  for (std::size_t y = 0; y < out_h; ++y) {
    for (std::size_t x = 0; x < out_w; ++x) {
      // The stored pixel that lands at (x, y) of the upright picture.
      std::size_t sx = x;
      std::size_t sy = y;
      switch (orientation) {
        case Orientation::Normal: break;
        case Orientation::MirrorHorizontal: sx = w - 1 - x; break;
        case Orientation::Rotate180: sx = w - 1 - x; sy = h - 1 - y; break;
        case Orientation::MirrorVertical: sy = h - 1 - y; break;
        case Orientation::Transpose: sx = y; sy = x; break;
        case Orientation::Rotate90: sx = y; sy = h - 1 - x; break;
        case Orientation::Transverse: sx = w - 1 - y; sy = h - 1 - x; break;
        case Orientation::Rotate270: sx = w - 1 - y; sy = x; break;
      }
      std::memcpy(out.data() + (y * out_w + x) * bpp, image.pixels.data() + (sy * w + sx) * bpp, bpp);
    }
  }
  image.pixels = std::move(out);
  image.width = static_cast<std::uint32_t>(out_w);
  image.height = static_cast<std::uint32_t>(out_h);
  return image;
}

}  // namespace image_codec
