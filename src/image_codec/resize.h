#pragma once
// Resampling for every tool that scales a picture: a separable Lanczos filter
// of three lobes, and the thumbnail reduction (area average when shrinking,
// Lanczos when enlarging). Both work on premultiplied alpha, so transparent
// pixels lend no colour to their neighbours, and keep the picture's colour
// type and depth.
#include <cstdint>

#include "image_codec/image.h"

namespace image_codec {

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size that fits a box of max_width × max_height with the aspect ratio
// kept: factor = the smaller of the two side ratios (so a smaller picture is
// enlarged), each side rounded half away from zero and at least 1.
ImageSize fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width, std::uint32_t max_height);

// To exactly width × height (a side of 0 counts as 1).
DecodedImage resize_lanczos3(const DecodedImage& image, std::uint32_t width, std::uint32_t height);
DecodedImage reduce_thumbnail(const DecodedImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace image_codec
