/*
 * Turns encoded bytes into the RGB picture the later stages read. The header is judged against the
 * size limits before the pixels are decoded, so an oversized picture is turned away early. Decoded
 * pixels are widened to RGBA, flattened on white, and then inverted as a whole if the corner
 * samples are mostly dark.
 */
#include "native_runtime/local_ocr/engine/prepared_image.h"

#include <algorithm>
#include <limits>

#include "image_codec/decode.h"
#include "native_runtime/local_ocr/engine/errors.h"

namespace native_runtime::local_ocr::engine {

namespace {

base::Result<image_codec::DecodedImage> fail_with(std::string_view code) { return base::fail(std::string(code)); }

}  // namespace

bool has_dark_background(const image_codec::DecodedImage& rgb) {
  const std::uint32_t w = rgb.width;
  const std::uint32_t h = rgb.height;
  // For a width of 200 the columns are 10 and 190. On a picture one pixel wide both are column 0,
  // so the same pixel counts twice. The picture must have at least one pixel.
  const std::uint32_t xs[] = {std::min(w / 20, w - 1), std::min(19 * w / 20, w - 1)};
  const std::uint32_t ys[] = {std::min(h / 20, h - 1), std::min(19 * h / 20, h - 1)};
  int dark = 0;
  for (std::uint32_t y : ys) {
    for (std::uint32_t x : xs) {
      const std::uint8_t* p = &rgb.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
      if (unsigned{p[0]} + p[1] + p[2] < 240) ++dark;
    }
  }
  return dark >= 3;
}

base::Result<image_codec::DecodedImage> prepare_ocr_image(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxImageBytes) return fail_with(kImageTooLarge);
  const auto format = image_codec::detect_image_format(bytes);
  if (!format) return fail_with(kInvalidImage);

  // The header is read without limits of its own: the sizes are ours to judge.
  image_codec::DecodeLimits header_limits;
  header_limits.max_bytes = std::numeric_limits<std::uint64_t>::max();
  const auto header = image_codec::read_image_header(bytes, *format, header_limits);
  if (!header) {
    // A picture the header reader reports as having no pixels counts as a size error, like a zero
    // side below, not as broken data.
    if (header.error() == image_codec::kNoPixels) return fail_with(kImageTooLarge);
    return fail_with(kInvalidImage);
  }
  if (header->width < 1 || header->height < 1 || header->width > kMaxImageSide || header->height > kMaxImageSide ||
      std::uint64_t{header->width} * header->height > kMaxImagePixels) {
    return fail_with(kImageTooLarge);
  }

  image_codec::DecodeLimits limits;
  limits.max_bytes = kMaxDecodeBytes;
  limits.max_width = kMaxImageSide;
  limits.max_height = kMaxImageSide;
  auto decoded = image_codec::decode_image(bytes, *format, limits);
  // The limits were checked on the header's sizes, so a decode that yields other sizes is refused.
  if (!decoded || decoded->width != header->width || decoded->height != header->height) {
    return fail_with(kInvalidImage);
  }

  const image_codec::DecodedImage rgba = image_codec::to_rgba8(std::move(*decoded));
  image_codec::DecodedImage rgb;
  rgb.width = rgba.width;
  rgb.height = rgba.height;
  rgb.color_type = image_codec::ColorType::Rgb;
  rgb.depth = 8;
  const std::size_t pixels = static_cast<std::size_t>(rgba.width) * rgba.height;
  rgb.pixels.resize(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = &rgba.pixels[i * 4];
    // Opaque pixels keep their value and fully transparent ones become 255, whatever colour they
    // hold; black at alpha 128 becomes 127.
    for (int c = 0; c < 3; ++c) rgb.pixels[i * 3 + c] = flatten_on_white(p[c], p[3]);
  }
  // Judged after flattening, so transparent corners count as white. Inverting earlier would turn
  // them black.
  if (has_dark_background(rgb)) {
    for (std::uint8_t& v : rgb.pixels) v = static_cast<std::uint8_t>(255 - v);
  }
  return rgb;
}

}  // namespace native_runtime::local_ocr::engine
