#pragma once
// JPEG through libjpeg-turbo. Grey stays grey; colour, CMYK and YCCK decode to
// 8-bit RGB (inverted Adobe CMYK included).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/result.h"
#include "image_codec/header.h"
#include "image_codec/image.h"
#include "image_codec/limits.h"
#include "image_codec/orientation.h"

namespace image_codec {

base::Result<ImageHeader> read_jpeg_header(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
base::Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

// Baseline, from the picture as 8-bit RGB (alpha dropped: flatten first), at
// quality 1..100, with no metadata segment.
base::Result<std::vector<std::uint8_t>> encode_jpeg(const DecodedImage& image, int quality);

// Fills rows [first, first + count) of an 8-bit RGB picture, each `stride`
// bytes after the one before; false stops the encoder.
using RgbRowSource =
    std::function<bool(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t stride)>;

// The same encoder fed a strip of rows at a time, so no RGB copy of the whole
// picture is needed. A failed source gives `source_failed` set and no bytes.
struct JpegRowsResult {
  bool source_failed = false;
  base::Result<std::vector<std::uint8_t>> bytes;
};
JpegRowsResult encode_jpeg_rows(std::uint32_t width, std::uint32_t height, int quality, const RgbRowSource& rows,
                                std::size_t size_hint = 0);

// Decodes a JPEG, turns it by `orientation` and encodes it at `quality`,
// with the bytes that decode_jpeg, apply_orientation and encode_jpeg of the
// RGB picture would give. An upright picture goes from the decoder to the
// encoder a strip at a time; a turned one is held once, as RGB. Errors carry
// the decoder's or the encoder's message as those calls word them.
base::Result<std::vector<std::uint8_t>> transcode_jpeg(std::span<const std::uint8_t> bytes, Orientation orientation,
                                                       const DecodeLimits& limits, int quality);

}  // namespace image_codec
