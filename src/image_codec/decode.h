#pragma once
// Reading a picture from its bytes: the header alone, its EXIF orientation, or
// every pixel within the caller's limits. The callers read the files.
#include <cstdint>
#include <optional>
#include <span>

#include "base/result.h"
#include "image_codec/format.h"
#include "image_codec/header.h"
#include "image_codec/image.h"
#include "image_codec/limits.h"
#include "image_codec/orientation.h"

namespace image_codec {

// Width and height as stored, without decoding pixels or reading orientation.
base::Result<ImageHeader> read_image_header(std::span<const std::uint8_t> bytes, ImageFormat format,
                                            const DecodeLimits& limits = {});
// From the file's EXIF data; no transformation where there is none.
Orientation read_image_orientation(std::span<const std::uint8_t> bytes, ImageFormat format);
// The pixels as stored (orientation not applied).
base::Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format,
                                        const DecodeLimits& limits = {});

// The format from the bytes (the hint only when no signature matches), the
// whole picture decoded, and turned upright.
base::Result<DecodedImage> open_image(std::span<const std::uint8_t> bytes, std::optional<ImageFormat> hint,
                                      const DecodeLimits& limits = {});
// The size the picture shows upright: width and height swap for the four
// orientations that turn by a quarter. No pixel is decoded.
base::Result<ImageHeader> read_oriented_image_size(std::span<const std::uint8_t> bytes,
                                                   std::optional<ImageFormat> hint, const DecodeLimits& limits = {});

}  // namespace image_codec
