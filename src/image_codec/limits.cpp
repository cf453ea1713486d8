/*
 * Checks a picture's declared size against the caller's limits, first by side and then by the
 * memory its pixels would take, and words the refusal.
 */
#include "image_codec/limits.h"

#include <fmt/format.h>

namespace image_codec {

base::Status check_dimensions(std::uint32_t width, std::uint32_t height, const DecodeLimits& limits) {
  if (width == 0 || height == 0) return base::fail(std::string(kNoPixels));
  // A limit of 0 switches this check off.
  if (limits.max_width != 0 && width > limits.max_width) {
    return base::fail(fmt::format("Image width {} exceeds the decoder's limit of {}", width, limits.max_width));
  }
  if (limits.max_height != 0 && height > limits.max_height) {
    return base::fail(fmt::format("Image height {} exceeds the decoder's limit of {}", height, limits.max_height));
  }
  return base::ok();
}

base::Status check_allocation(std::uint32_t width, std::uint32_t height, unsigned bytes_per_pixel,
                              const DecodeLimits& limits, unsigned buffers) {
  if (auto dims = check_dimensions(width, height, limits); !dims) return dims;
  // width × height fits in 64 bits; the factors after it may not.
  const unsigned __int128 need = static_cast<unsigned __int128>(static_cast<std::uint64_t>(width) * height) *
                                 bytes_per_pixel * buffers;
  // Needing exactly max_bytes still passes. With the default 536,870,912 bytes, 20000x10000 pixels
  // of 4 bytes need 800,000,000 and are refused.
  if (need > limits.max_bytes) {
    return base::fail(fmt::format("Image of {}x{} pixels needs more memory than the decoder's limit of {} bytes",
                                  width, height, limits.max_bytes));
  }
  return base::ok();
}

}  // namespace image_codec
