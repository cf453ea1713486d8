/*
 * Encodes decoded pictures, wraps them in SVG and parses the background colour text. Formats other
 * than JPEG go straight to the codec, while JPEG has no alpha channel and is first blended onto
 * white. The write functions build their complete output in memory before they touch the staged
 * file, so an encoding failure creates no file. encode_jpeg_on_white and flatten_onto_background
 * share one blending function and must stay in step, because both can produce the pixels of the
 * same JPEG.
 */
#include "native_runtime/image/outputs/image_writers.h"

#include <charconv>
#include <cstring>
#include <optional>

#include "base/strings.h"
#include "image_codec/encode.h"
#include "image_codec/jpeg.h"
#include "image_codec/png.h"
#include "native_runtime/image/outputs/output_files.h"
#include "payload/base64.h"

namespace native_runtime::image {

namespace {

namespace fs = std::filesystem;
namespace codec = image_codec;

// Two hexadecimal digits, nothing else (no sign, no prefix).
std::optional<std::uint8_t> hex_byte(std::string_view digits) {
  // The caller must pass at least two characters, since the length is not checked here. Comparing
  // `end` refuses text such as "4g", where parsing succeeds but stops after the first digit.
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + 2, value, 16);
  if (error != std::errc() || end != digits.data() + 2) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

}  // namespace

base::Result<std::vector<std::uint8_t>> encode_image_file(const codec::DecodedImage& image, codec::ImageFormat format) {
  if (format == codec::ImageFormat::Jpeg) return encode_jpeg_on_white(image, kJpegOutputQuality);
  return codec::encode_image(image, format);
}

base::Status write_image_file(os::StagedFile& staged, const codec::DecodedImage& image, codec::ImageFormat format) {
  auto bytes = encode_image_file(image, format);
  if (!bytes) return base::fail(bytes.error());
  return write_new_file(staged, *bytes);
}

base::Result<std::vector<std::uint8_t>> encode_jpeg_on_white(const codec::DecodedImage& image, int quality) {
  const bool rgb = image.color_type == codec::ColorType::Rgb;
  // The strip path reads raw rows, so it needs 8-bit RGB or RGBA and a pixel buffer of exactly the
  // expected size. Every other picture takes the slower route through a full flattened copy.
  if (image.depth != 8 || (!rgb && image.color_type != codec::ColorType::Rgba) ||
      image.pixels.size() != image.row_bytes() * image.height) {
    return codec::encode_jpeg(flatten_onto_background(image, kWhite), quality);
  }
  const std::size_t row_bytes = image.row_bytes();
  // Fills `count` rows beginning at picture row `first`. The source is addressed by the absolute
  // row, the target by the row within the strip, and `stride` may differ from the source's row
  // length.
  const auto rows = [&](std::uint32_t first, std::uint32_t count, std::uint8_t* out, std::size_t stride) {
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint8_t* from = image.pixels.data() + (first + k) * row_bytes;
      std::uint8_t* to = out + k * stride;
      if (rgb) {
        // Opaque pixels keep their colour when laid over any background.
        std::memcpy(to, from, row_bytes);
        continue;
      }
      for (std::uint32_t x = 0; x < image.width; ++x, from += 4, to += 3) {
        const unsigned a = from[3];
        // The background is 255 in each channel, matching kWhite in the fallback above; a
        // different value would make the two routes disagree.
        for (int c = 0; c < 3; ++c) to[c] = codec::blend_over(from[c], a, 255);
      }
    }
    return true;
  };
  return codec::encode_jpeg_rows(image.width, image.height, quality, rows).bytes;
}

codec::DecodedImage flatten_onto_background(const codec::DecodedImage& image, RgbColour background) {
  // After this conversion the loop can rely on four bytes per pixel, whatever layout the picture
  // came in.
  const codec::DecodedImage rgba = codec::to_rgba8(image);
  codec::DecodedImage out = codec::make_image(rgba.width, rgba.height, codec::ColorType::Rgb, 8);
  const unsigned b[3] = {background.red, background.green, background.blue};
  // Widening before the multiplication avoids 32-bit wraparound: 65536 by 65536 would otherwise
  // give 0 pixels.
  const std::size_t pixels = std::size_t(rgba.width) * rgba.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* from = rgba.pixels.data() + 4 * i;
    std::uint8_t* to = out.pixels.data() + 3 * i;
    const unsigned a = from[3];
    // By the rounding formula, colour 200 at alpha 128 over 0 gives (25600 + 127) / 255 = 100.
    // Alpha 0 yields the background exactly and alpha 255 the original colour.
    for (int c = 0; c < 3; ++c) to[c] = codec::blend_over(from[c], a, b[c]);
  }
  return out;
}

// The size is taken from the arguments, not read from `png`, so the caller must pass the picture's
// real size. Digits and Base64 characters need no XML escaping.
std::string svg_wrapped_document(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> png) {
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w +
         " " + h + "\"><image width=\"" + w + "\" height=\"" + h + "\" href=\"data:image/png;base64," +
         payload::encode_base64_standard(png) + "\"/></svg>";
}

base::Result<std::string> svg_wrapped_image_document(const codec::DecodedImage& image) {
  // Deeper pictures are reduced to 8-bit RGBA here, so the embedded PNG does not keep 16-bit
  // channels.
  auto png = codec::encode_png(codec::to_rgba8(image), codec::PngCompression::Fast);
  if (!png) return base::fail("Cannot encode SVG image data: " + png.error());
  return svg_wrapped_document(image.width, image.height, *png);
}

base::Status write_svg_wrapped_image(os::StagedFile& staged, const codec::DecodedImage& image) {
  auto document = svg_wrapped_image_document(image);
  if (!document) return base::fail(document.error());
  // Only a view of the text, so `document` must outlive the write below.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(document->data()), document->size());
  if (auto written = write_new_file(staged, bytes); !written) {
    return base::fail(std::string(kCannotWriteSvg) + written.error());
  }
  return base::ok();
}

base::Result<RgbaColour> parse_rgba_hex(std::string_view text) {
  std::string_view digits = base::trim_unicode(text);
  while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  // Checking the length first keeps each two-digit slice in range. "#FF8000CC" leaves eight digits
  // and gives 255, 128, 0 and 204; a six-digit colour without alpha is refused.
  if (digits.size() != 8) return base::fail(std::string(kInvalidBackground));
  std::uint8_t channel[4];
  for (int i = 0; i < 4; ++i) {
    const auto byte = hex_byte(digits.substr(2 * i, 2));
    if (!byte) return base::fail(std::string(kInvalidBackground));
    channel[i] = *byte;
  }
  return RgbaColour{channel[0], channel[1], channel[2], channel[3]};
}

}  // namespace native_runtime::image
