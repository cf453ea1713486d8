/*
 * Creates pictures and converts them between sample depths and channel layouts. The public
 * conversions take their picture by value and pass it to depth8() and convert8(), which hand it
 * back untouched when it already has the wanted form. convert8() reduces the depth first, so its
 * channel loop deals with single bytes only.
 */
#include "image_codec/image.h"

#include <cstring>
#include <utility>

namespace image_codec {

unsigned channel_count(ColorType type) {
  switch (type) {
    case ColorType::Grey: return 1;
    case ColorType::GreyAlpha: return 2;
    case ColorType::Rgb: return 3;
    case ColorType::Rgba: return 4;
  }
  // Reached only by a value outside the enumerators; four is the largest count.
  return 4;
}

bool has_alpha(ColorType type) { return type == ColorType::GreyAlpha || type == ColorType::Rgba; }

DecodedImage make_image(std::uint32_t width, std::uint32_t height, ColorType type, std::uint8_t depth) {
  DecodedImage image{width, height, type, depth, {}};
  image.pixels.assign(image.row_bytes() * height, 0);
  return image;
}

namespace {

// Adding half the divisor rounds to nearest: 128 gives 0, 129 gives 1 and 65535 gives 255. The
// largest product still fits in 32 bits.
std::uint8_t sample16_to8(std::uint16_t value) { return static_cast<std::uint8_t>((value * 255u + 32767u) / 65535u); }

// Every sample of `image` as 8 bits, in the image's own channel order.
DecodedImage depth8(DecodedImage image) {
  if (image.depth == 8) return image;
  const std::size_t samples = image.pixels.size() / 2;
  std::vector<std::uint8_t> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    std::uint16_t value;
    // The bytes are copied out because a byte buffer may not simply be read as 16-bit values.
    std::memcpy(&value, image.pixels.data() + 2 * i, 2);
    out[i] = sample16_to8(value);
  }
  image.pixels = std::move(out);
  image.depth = 8;
  return image;
}

// `target` must be Rgb or Rgba, as three channels are written for every pixel. A GreyAlpha pixel
// (90, 40) becomes (90, 90, 90, 40) as RGBA and (90, 90, 90) as RGB.
DecodedImage convert8(DecodedImage image, ColorType target) {
  image = depth8(std::move(image));
  if (image.color_type == target) return image;
  const unsigned in_channels = image.channels();
  const unsigned out_channels = channel_count(target);
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  std::vector<std::uint8_t> out(count * out_channels);
  const bool grey = image.color_type == ColorType::Grey || image.color_type == ColorType::GreyAlpha;
  const bool alpha_in = has_alpha(image.color_type);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = image.pixels.data() + i * in_channels;
    std::uint8_t* q = out.data() + i * out_channels;
    q[0] = p[0];
    q[1] = grey ? p[0] : p[1];
    q[2] = grey ? p[0] : p[2];
    // Alpha is the last input channel, at index 1 for GreyAlpha and 3 for Rgba.
    if (out_channels == 4) q[3] = alpha_in ? p[in_channels - 1] : 255;
  }
  image.pixels = std::move(out);
  image.color_type = target;
  return image;
}

}  // namespace

DecodedImage to_depth8(DecodedImage image) { return depth8(std::move(image)); }
DecodedImage to_rgb8(DecodedImage image) { return convert8(std::move(image), ColorType::Rgb); }
DecodedImage to_rgba8(DecodedImage image) { return convert8(std::move(image), ColorType::Rgba); }

}  // namespace image_codec
