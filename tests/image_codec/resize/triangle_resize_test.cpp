/*
 * Compares resize_triangle with Pillow's bilinear resize of the same 8-bit samples, allowing each
 * sample to differ by at most 1. The source is a photograph used whole, cropped, or rearranged
 * into grey and RGBA pictures, and pil_resize passes its raw samples through a Python process. The
 * last test needs no reference, since its results are known beforehand.
 */
#include "image_codec/resize_triangle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "image_codec/codec_support.h"
#include "image_codec/decode.h"

namespace {

using image_codec::ColorType;
using image_codec::DecodedImage;

// python3-pil's BILINEAR resize of the same samples ("L", "RGB", or "RGBA"
// resized channel by channel, since PIL premultiplies RGBA).
std::vector<std::uint8_t> pil_resize(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
  // Samples must be 8 bits deep. Whatever is neither Grey nor Rgb is sent as RGBA, so a GreyAlpha
  // picture must not be passed.
  const char* mode = image.color_type == ColorType::Grey ? "L" : image.color_type == ColorType::Rgb ? "RGB" : "RGBA";
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "mode, w, h, ow, oh = sys.argv[1], *map(int, sys.argv[2:6])\n"
      "im = Image.frombytes(mode, (w, h), sys.stdin.buffer.read())\n"
      "bands = [b.resize((ow, oh), Image.BILINEAR) for b in im.split()]\n"
      "sys.stdout.buffer.write(Image.merge(mode, bands).tobytes())\n";
  const std::string out = codec_test::run_tool(
      "/usr/bin/python3",
      {"-c", script, mode, std::to_string(image.width), std::to_string(image.height), std::to_string(width),
       std::to_string(height)},
      std::string_view(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size()));
  return {out.begin(), out.end()};
}

int largest_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  int worst = 0;
  // Stops at the shorter length, so a size mismatch is reported by the check above without reading
  // past either end.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// Needs this background picture installed on the machine. The result is RGB with three bytes per
// pixel, which the index arithmetic in the tests relies on.
DecodedImage photograph() {
  const auto bytes = codec_test::read_bytes("/usr/share/backgrounds/gnome/wood-d.webp");
  auto decoded = image_codec::open_image(bytes, std::nullopt);
  EXPECT_TRUE(decoded) << decoded.error();
  return image_codec::to_rgb8(std::move(*decoded));
}

// The rectangle must lie inside the picture, as nothing here checks it, and the source must have
// 8-bit samples because offsets count one byte per channel.
DecodedImage crop(const DecodedImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  DecodedImage out = image_codec::make_image(w, h, image.color_type, 8);
  const unsigned n = image.channels();
  for (std::uint32_t row = 0; row < h; ++row) {
    // Widening to size_t comes first so that the products are not computed in 32 bits.
    std::memcpy(&out.pixels[std::size_t{row} * w * n], &image.pixels[(std::size_t{y + row} * image.width + x) * n],
                std::size_t{w} * n);
  }
  return out;
}

TEST(TriangleResize, APhotographShrunkTo37PercentMatchesPil) {
  const DecodedImage photo = photograph();
  // Integer division rounds down: a width of 1920 would give 710, not 710.4.
  const auto w = static_cast<std::uint32_t>(photo.width * 37 / 100);
  const auto h = static_cast<std::uint32_t>(photo.height * 37 / 100);
  const DecodedImage ours = image_codec::resize_triangle(photo, w, h);
  EXPECT_EQ(ours.width, w);
  EXPECT_EQ(ours.height, h);
  EXPECT_EQ(ours.color_type, ColorType::Rgb);
  EXPECT_LE(largest_difference(ours.pixels, pil_resize(photo, w, h)), 1);
}

TEST(TriangleResize, ACropEnlargedToARecognitionLineMatchesPil) {
  // The sides grow by different factors, 2.4 across and 1.2 down, so mixing up the axes would
  // show.
  const DecodedImage part = crop(photograph(), 1200, 900, 100, 40);
  const DecodedImage ours = image_codec::resize_triangle(part, 240, 48);
  EXPECT_LE(largest_difference(ours.pixels, pil_resize(part, 240, 48)), 1);
}

TEST(TriangleResize, GreyAndRgbaResampleEachChannelAlone) {
  const DecodedImage photo = photograph();
  DecodedImage grey = image_codec::make_image(300, 200, ColorType::Grey, 8);
  DecodedImage rgba = image_codec::make_image(300, 200, ColorType::Rgba, 8);
  for (std::size_t i = 0; i < 300 * 200; ++i) {
    // Takes a 300 x 200 window starting at (50, 50): i = 301 is row 1, column 1, and reads photo
    // pixel (51, 51).
    const std::uint8_t* p = &photo.pixels[((i / 300 + 50) * photo.width + i % 300 + 50) * 3];
    grey.pixels[i] = p[1];
    std::memcpy(&rgba.pixels[i * 4], p, 3);
    // Alpha varies independently of the colours, so a resize that weighted colour by alpha would
    // drift from the channel-by-channel reference.
    rgba.pixels[i * 4 + 3] = static_cast<std::uint8_t>(i % 251);
  }
  struct Case {
    std::uint32_t w, h;
  };
  // Covers shrinking both sides, widening by one pixel while shrinking the height, enlarging both,
  // and reducing everything to one pixel.
  for (const Case c : {Case{97, 61}, Case{301, 77}, Case{640, 480}, Case{1, 1}}) {
    EXPECT_LE(largest_difference(image_codec::resize_triangle(grey, c.w, c.h).pixels, pil_resize(grey, c.w, c.h)), 1)
        << c.w << "x" << c.h;
    EXPECT_LE(largest_difference(image_codec::resize_triangle(rgba, c.w, c.h).pixels, pil_resize(rgba, c.w, c.h)), 1)
        << c.w << "x" << c.h;
  }
}

TEST(TriangleResize, TheSameSizeIsACopyAndAFlatPictureStaysFlat) {
  DecodedImage flat = image_codec::make_image(33, 17, ColorType::Rgb, 8);
  std::fill(flat.pixels.begin(), flat.pixels.end(), 200);
  EXPECT_EQ(image_codec::resize_triangle(flat, 33, 17).pixels, flat.pixels);
  const DecodedImage shrunk = image_codec::resize_triangle(flat, 5, 3);
  // The value must be exactly 200 in all 45 samples, so the filter weights may not lose or gain
  // anything in rounding.
  EXPECT_EQ(shrunk.pixels, std::vector<std::uint8_t>(5 * 3 * 3, 200));
  // A side of 0 is raised to 1 rather than giving an empty picture.
  const DecodedImage zero_side = image_codec::resize_triangle(flat, 0, 0);
  EXPECT_EQ(zero_side.width, 1u);
  EXPECT_EQ(zero_side.height, 1u);
}

}  // namespace
