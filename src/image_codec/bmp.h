#pragma once
// BMP of our own, accepting exactly these kinds: information headers of 40,
// 108 and 124 bytes; width 1..65535; height ±1..65535 (negative: top-down);
// one plane; BI_RGB at 1, 2, 4, 8 (colour table), 16 (5-5-5), 24 and 32 bits;
// BI_RLE8 at 8 and BI_RLE4 at 4 bits, bottom-up only; BI_BITFIELDS at 16 and
// 32 bits. JPEG, PNG and CMYK compressions and every other value are refused.
// The picture is 8-bit RGBA only for BI_BITFIELDS with a 108- or 124-byte
// header whose alpha mask is not 0, and 8-bit RGB otherwise.
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "image_codec/header.h"
#include "image_codec/image.h"
#include "image_codec/limits.h"

namespace image_codec {

// Checks every header field against the accepted kinds; no pixel is read.
base::Result<ImageHeader> read_bmp_header(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
base::Result<DecodedImage> decode_bmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

// 24-bit BGR for RGB, 32-bit BGRA with a 124-byte BI_BITFIELDS header for
// pictures with alpha, 8 bits with a grey colour table for grey; 16-bit
// samples are reduced to 8. Rows bottom-up.
base::Result<std::vector<std::uint8_t>> encode_bmp(const DecodedImage& image);

}  // namespace image_codec
