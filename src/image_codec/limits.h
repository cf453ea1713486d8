#pragma once
// What one decode may take, set by the caller (512 MiB for the image tools,
// 256,000,000 bytes for clipboard pictures, 192 MiB and 32768 a side for the
// PDF inputs ...). A picture over a limit is refused from its header, before
// any pixel buffer exists.
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace image_codec {

inline constexpr std::uint64_t kDefaultDecodeBytes = 512ull * 1024 * 1024;

struct DecodeLimits {
  std::uint64_t max_bytes = kDefaultDecodeBytes;  // for the decoded picture
  std::uint32_t max_width = 0;                    // 0: no limit of its own
  std::uint32_t max_height = 0;
};

// The refusal of a zero width or height, whatever the format.
inline constexpr std::string_view kNoPixels = "Image has no pixels";

// The width and height limits; a zero side is kNoPixels.
base::Status check_dimensions(std::uint32_t width, std::uint32_t height, const DecodeLimits& limits);
// width × height × bytes per pixel × buffers, in 64 bits, against max_bytes.
base::Status check_allocation(std::uint32_t width, std::uint32_t height, unsigned bytes_per_pixel,
                              const DecodeLimits& limits, unsigned buffers = 1);

}  // namespace image_codec
