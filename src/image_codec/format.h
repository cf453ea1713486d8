#pragma once
// Which codec reads a picture: decided by the first bytes, with the file's
// extension as a hint that counts only when no signature matches.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"

namespace image_codec {

enum class ImageFormat : std::uint8_t { Png, Jpeg, Gif, Webp, Bmp, Tiff };

// "PNG", "JPEG", "GIF", "WebP", "BMP", "TIFF".
std::string_view image_format_name(ImageFormat format);

// The format whose signature starts `bytes`, if any: PNG, JPEG (FF D8),
// GIF87a/GIF89a, RIFF....WEBP, BM, TIFF (II*\0, MM\0*) and the two BigTIFF
// headers.
std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> bytes);

// The format an extension (without its dot, any case) names, if the codecs
// read it: png, jpg, jpeg, gif, webp, bmp, tif, tiff.
std::optional<ImageFormat> image_format_from_extension(std::string_view extension);

// The detected format, else the hint, else "Unsupported image format".
base::Result<ImageFormat> choose_image_format(std::span<const std::uint8_t> bytes, std::optional<ImageFormat> hint);

}  // namespace image_codec
