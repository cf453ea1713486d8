#include "native_runtime/image/outputs/image_writers.h"

#include <charconv>
#include <optional>

#include "base/strings.h"
#include "image_codec/encode.h"
#include "image_codec/png.h"
#include "native_runtime/image/outputs/output_files.h"
#include "payload/base64.h"

namespace native_runtime::image {

namespace {

namespace fs = std::filesystem;
namespace codec = image_codec;

// Two hexadecimal digits, nothing else (no sign, no prefix).
std::optional<std::uint8_t> hex_byte(std::string_view digits) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + 2, value, 16);
  if (error != std::errc() || end != digits.data() + 2) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

}  // namespace

base::Status write_image_file(os::StagedFile& staged, const codec::DecodedImage& image, codec::ImageFormat format) {
  base::Result<std::vector<std::uint8_t>> bytes;
  if (format == codec::ImageFormat::Jpeg) {
    codec::EncodeOptions options;
    options.jpeg_quality = kJpegOutputQuality;
    bytes = codec::encode_image(flatten_onto_background(image, kWhite), format, options);
  } else {
    bytes = codec::encode_image(image, format);
  }
  if (!bytes) return base::fail(bytes.error());
  return write_new_file(staged, *bytes);
}

codec::DecodedImage flatten_onto_background(const codec::DecodedImage& image, RgbColour background) {
  const codec::DecodedImage rgba = codec::to_rgba8(image);
  codec::DecodedImage out = codec::make_image(rgba.width, rgba.height, codec::ColorType::Rgb, 8);
  const unsigned b[3] = {background.red, background.green, background.blue};
  const std::size_t pixels = std::size_t(rgba.width) * rgba.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* from = rgba.pixels.data() + 4 * i;
    std::uint8_t* to = out.pixels.data() + 3 * i;
    const unsigned a = from[3];
    for (int c = 0; c < 3; ++c) to[c] = codec::blend_over(from[c], a, b[c]);
  }
  return out;
}

std::string svg_wrapped_document(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> png) {
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w +
         " " + h + "\"><image width=\"" + w + "\" height=\"" + h + "\" href=\"data:image/png;base64," +
         payload::encode_base64_standard(png) + "\"/></svg>";
}

base::Status write_svg_wrapped_image(os::StagedFile& staged, const codec::DecodedImage& image) {
  auto png = codec::encode_png(codec::to_rgba8(image), codec::PngCompression::Fast);
  if (!png) return base::fail("Cannot encode SVG image data: " + png.error());
  const std::string document = svg_wrapped_document(image.width, image.height, *png);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(document.data()), document.size());
  if (auto written = write_new_file(staged, bytes); !written) {
    return base::fail("Cannot write SVG output: " + written.error());
  }
  return base::ok();
}

base::Result<RgbaColour> parse_rgba_hex(std::string_view text) {
  std::string_view digits = base::trim_unicode(text);
  while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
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
