#pragma once
// JPEG through libjpeg-turbo. Grey stays grey; colour, CMYK and YCCK decode to
// 8-bit RGB (inverted Adobe CMYK included).
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "image_codec/header.h"
#include "image_codec/image.h"
#include "image_codec/limits.h"

namespace image_codec {

base::Result<ImageHeader> read_jpeg_header(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
base::Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

// Baseline, from the picture as 8-bit RGB (alpha dropped: flatten first), at
// quality 1..100, with no metadata segment.
base::Result<std::vector<std::uint8_t>> encode_jpeg(const DecodedImage& image, int quality);

}  // namespace image_codec
