#pragma once
// Writing a decoded picture in an output format, flattening transparency onto
// a solid colour, the SVG wrapper around a PNG, and the background colour
// text RRGGBBAA. Files are made with write_new_file (output_files.h).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "image_codec/format.h"
#include "image_codec/image.h"

namespace os {
class StagedFile;
}

namespace native_runtime::image {

inline constexpr int kJpegOutputQuality = 92;
inline constexpr std::string_view kInvalidBackground = "image-stitch:invalid-background";

struct RgbColour {
  std::uint8_t red = 0, green = 0, blue = 0;
};
struct RgbaColour {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};
inline constexpr RgbColour kWhite{255, 255, 255};

// JPEG: flattened onto white, quality 92, no metadata. PNG, GIF, WebP
// (lossless) and BMP: the codec's standard encoder, the picture in its own
// colour type. Errors are the codec's or the system's text.
base::Status write_image_file(os::StagedFile& staged, const image_codec::DecodedImage& image,
                              image_codec::ImageFormat format);

// The bytes write_image_file writes, without writing them.
base::Result<std::vector<std::uint8_t>> encode_image_file(const image_codec::DecodedImage& image,
                                                          image_codec::ImageFormat format);

// The picture flattened onto white and encoded as JPEG at `quality`, the
// same bytes as encoding flatten_onto_background's result; 8-bit RGB and RGBA
// are flattened a strip of rows at a time instead of as a whole copy.
base::Result<std::vector<std::uint8_t>> encode_jpeg_on_white(const image_codec::DecodedImage& image, int quality);

// 8-bit RGB of the same size: c' = (c·a + b·(255 − a) + 127) / 255.
image_codec::DecodedImage flatten_onto_background(const image_codec::DecodedImage& image, RgbColour background);

// The one-line document: an svg element (xmlns, width, height, viewBox) with
// one image element (width, height, href to the Base64 PNG).
std::string svg_wrapped_document(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> png);
// The document write_svg_wrapped_image writes, or "Cannot encode SVG image data: …".
base::Result<std::string> svg_wrapped_image_document(const image_codec::DecodedImage& image);
inline constexpr std::string_view kCannotWriteSvg = "Cannot write SVG output: ";
// "Cannot encode SVG image data: …" or "Cannot write SVG output: …".
base::Status write_svg_wrapped_image(os::StagedFile& staged, const image_codec::DecodedImage& image);

// RRGGBBAA after trimming white space and every leading "#", upper or lower
// case; else "image-stitch:invalid-background".
base::Result<RgbaColour> parse_rgba_hex(std::string_view text);

}  // namespace native_runtime::image
