#pragma once
// The decoded picture every codec returns and every encoder takes: its colour
// type and sample depth are kept as decoded, so a 16-bit grey PNG stays 16-bit
// grey until a caller asks for 8-bit RGB or RGBA.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace image_codec {

enum class ColorType : std::uint8_t { Grey, GreyAlpha, Rgb, Rgba };

unsigned channel_count(ColorType type);
bool has_alpha(ColorType type);

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType color_type = ColorType::Rgb;
  std::uint8_t depth = 8;  // bits per sample: 8 or 16
  // Rows top to bottom without padding; 16-bit samples in host byte order.
  std::vector<std::uint8_t> pixels;

  unsigned channels() const { return channel_count(color_type); }
  std::size_t bytes_per_pixel() const { return channels() * (depth / 8u); }
  std::size_t row_bytes() const { return static_cast<std::size_t>(width) * bytes_per_pixel(); }
};

// A zero-filled picture. The caller has checked the size against its limits.
DecodedImage make_image(std::uint32_t width, std::uint32_t height, ColorType type, std::uint8_t depth);

// 16-bit samples become 8-bit by rounding (v / 257); the colour type stays.
DecodedImage to_depth8(DecodedImage image);
// 8-bit RGB; grey is spread over the three channels, alpha is dropped.
DecodedImage to_rgb8(DecodedImage image);
// 8-bit RGBA; pictures without alpha become opaque.
DecodedImage to_rgba8(DecodedImage image);

// One 8-bit channel of a pixel with `alpha` laid over an opaque background:
// (c × a + b × (255 − a) + 127) / 255, so alpha 0 gives the background.
constexpr std::uint8_t blend_over(unsigned colour, unsigned alpha, unsigned background) {
  return static_cast<std::uint8_t>((colour * alpha + background * (255 - alpha) + 127) / 255);
}

}  // namespace image_codec
