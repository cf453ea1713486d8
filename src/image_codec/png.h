#pragma once
// PNG through libpng: every colour type and depth; palettes and tRNS become
// RGB(A) or grey with alpha, low bit depths 8 bits, and 16 bits stay 16 bits.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "image_codec/header.h"
#include "image_codec/image.h"
#include "image_codec/limits.h"

namespace image_codec {

base::Result<ImageHeader> read_png_header(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
base::Result<DecodedImage> decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

// A non-interlaced PNG of at most 8 bits per sample, laid over white and
// encoded as JPEG at `quality` a strip of rows at a time: the bytes of
// decode_png, then flattening onto white, then encode_jpeg. None for the
// layouts this does not stream (interlaced, 16 bits); errors are the
// decoder's or the encoder's, worded as those calls word them.
base::Result<std::optional<std::vector<std::uint8_t>>> encode_png_on_white_as_jpeg(std::span<const std::uint8_t> bytes,
                                                                                 const DecodeLimits& limits,
                                                                                 int quality);

// Fast: a low zlib level; Default: zlib's default level. Both filter each row
// adaptively and write no metadata chunks.
enum class PngCompression : std::uint8_t { Fast, Default };

// In the picture's own colour type and depth.
base::Result<std::vector<std::uint8_t>> encode_png(const DecodedImage& image, PngCompression compression);

}  // namespace image_codec
