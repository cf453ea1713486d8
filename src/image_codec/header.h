#pragma once
#include <cstdint>

namespace image_codec {

// A picture's size as its header states it, before any pixel is decoded.
struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace image_codec
