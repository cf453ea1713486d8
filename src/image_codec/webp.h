#pragma once
// WebP through libwebp: still pictures as RGB or RGBA, animations as their
// first frame on the canvas (RGBA); the encoder is lossless.
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "image_codec/header.h"
#include "image_codec/image.h"
#include "image_codec/limits.h"

namespace image_codec {

base::Result<ImageHeader> read_webp_header(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
base::Result<DecodedImage> decode_webp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
// Whether the file is an animation, from its header alone.
base::Result<bool> webp_is_animated(std::span<const std::uint8_t> bytes);

// Lossless from the picture as 8-bit RGBA, keeping the colour under alpha 0.
base::Result<std::vector<std::uint8_t>> encode_webp_lossless(const DecodedImage& image);

}  // namespace image_codec
