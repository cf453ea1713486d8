/*
 * Blends a picture onto a canvas pixel by pixel in integer arithmetic.
 */
#include "native_runtime/image/canvas_composite.h"

#include <algorithm>

namespace native_runtime::image {

void composite_over(image_codec::DecodedImage& canvas, const image_codec::DecodedImage& picture, std::uint32_t left,
                    std::uint32_t top) {
  // The subtractions below are unsigned and would wrap for an offset past the edge.
  if (left >= canvas.width || top >= canvas.height) return;
  const std::uint32_t w = std::min(picture.width, canvas.width - left);
  const std::uint32_t h = std::min(picture.height, canvas.height - top);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = picture.pixels.data() + std::size_t(y) * picture.row_bytes();
    std::uint8_t* dst = canvas.pixels.data() + (std::size_t(top + y) * canvas.width + left) * 4;
    for (std::uint32_t x = 0; x < w; ++x, src += 4, dst += 4) {
      const std::uint64_t sa = src[3];
      if (sa == 255) {
        std::copy(src, src + 4, dst);
        continue;
      }
      // Leaves the canvas pixel alone and keeps den above zero: sa is at least 1 from here on.
      if (sa == 0) continue;
      const std::uint64_t da = dst[3];
      const std::uint64_t under = da * (255 - sa);
      const std::uint64_t den = sa * 255 + under;  // the result's alpha × 255
      // Adding den / 2 rounds to nearest. With sa 128 over da 255, den is 65025, and 200 over 100
      // gives 150.
      for (int c = 0; c < 3; ++c)
        dst[c] = static_cast<std::uint8_t>((src[c] * sa * 255 + dst[c] * under + den / 2) / den);
      dst[3] = static_cast<std::uint8_t>((den + 127) / 255);
    }
  }
}

}  // namespace native_runtime::image
