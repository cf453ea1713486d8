#pragma once
// TIFF through libtiff: the first directory only, any photometric and
// compression libtiff reads, as 8-bit RGBA with straight alpha (RGB when the
// file has no alpha). Rows come as stored; the orientation tag is left to
// apply_orientation like the EXIF one of the other formats.
#include <cstdint>
#include <span>

#include "base/result.h"
#include "image_codec/header.h"
#include "image_codec/image.h"
#include "image_codec/limits.h"

namespace image_codec {

base::Result<ImageHeader> read_tiff_header(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
// The limit counts the larger of the stored samples and the RGBA raster.
base::Result<DecodedImage> decode_tiff(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

}  // namespace image_codec
