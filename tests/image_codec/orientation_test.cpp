/*
 * Checks that a picture stored under each of the eight EXIF orientations comes out upright,
 * whichever of three formats holds it. The expected pictures are written as rows of colour letters
 * and compared pixel by pixel. Header reading is checked to report the stored size, and the
 * oriented size query the turned one. A second test turns a picture in memory, without any file,
 * to cover another sample depth.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "codec_support.h"
#include "image_codec/decode.h"
#include "image_codec/orientation.h"

namespace {

using codec_test::fixture;
using image_codec::ColorType;
using image_codec::DecodedImage;
using image_codec::ImageFormat;

// The stored 3 × 2 picture, by colour letter:   r g b
//                                               y c m
using Upright = std::vector<std::string>;
// Indexed by the tag value itself, so entry 0 is an empty filler. For tag 6 the first stored
// column, r over y, becomes the top row read from the bottom up: "yr".
const std::array<Upright, 9> kUpright = {{
    {},
    {"rgb", "ycm"},          // 1
    {"bgr", "mcy"},          // 2 mirrored
    {"mcy", "bgr"},          // 3 turned half-way
    {"ycm", "rgb"},          // 4 upside down mirrored
    {"ry", "gc", "bm"},      // 5 transposed
    {"yr", "cg", "mb"},      // 6 turned a quarter clockwise
    {"mb", "cg", "yr"},      // 7 transverse
    {"bm", "gc", "ry"},      // 8 turned a quarter anticlockwise
}};

std::array<int, 3> colour_of(char letter) {
  switch (letter) {
    case 'r': return {255, 0, 0};
    case 'g': return {0, 255, 0};
    case 'b': return {0, 0, 255};
    case 'y': return {255, 255, 0};
    case 'c': return {0, 255, 255};
    default: return {255, 0, 255};
  }
}

TEST(Orientation, EveryTagComesOutUpright) {
  struct Format {
    const char* extension;
    ImageFormat format;
    int tolerance;  // JPEG moves colours a little even at quality 100
  };
  // PNG and WebP must match exactly. The JPEG allowance of 40 is still far below 255, the gap
  // between a channel that is on and one that is off, so a misplaced colour fails.
  const Format formats[] = {{"png", ImageFormat::Png, 0}, {"jpg", ImageFormat::Jpeg, 40}, {"webp", ImageFormat::Webp, 0}};
  for (const Format& f : formats) {
    for (unsigned n = 1; n <= 8; ++n) {
      SCOPED_TRACE(testing::Message() << "orient_" << n << "." << f.extension);
      const auto bytes = fixture(std::string("orientation/orient_") + std::to_string(n) + "." + f.extension);
      EXPECT_EQ(image_codec::read_image_orientation(bytes, f.format), static_cast<image_codec::Orientation>(n));
      auto image = image_codec::open_image(bytes, std::nullopt);
      ASSERT_TRUE(image) << image.error();
      const DecodedImage rgb = image_codec::to_rgb8(std::move(*image));
      const Upright& rows = kUpright[n];
      // The size is asserted before the loops, since they index the pixels by the expected rows
      // and would run past the buffer of a smaller picture.
      ASSERT_EQ(rgb.height, rows.size());
      ASSERT_EQ(rgb.width, rows[0].size());
      for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
          const auto expected = colour_of(rows[y][x]);
          for (int c = 0; c < 3; ++c) {
            EXPECT_LE(std::abs(rgb.pixels[(y * rgb.width + x) * 3 + c] - expected[c]), f.tolerance)
                << x << "," << y << " channel " << c;
          }
        }
      }
      auto stored = image_codec::read_image_header(bytes, f.format);
      ASSERT_TRUE(stored) << stored.error();
      EXPECT_EQ(stored->width, 3u);
      auto upright = image_codec::read_oriented_image_size(bytes, std::nullopt);
      ASSERT_TRUE(upright) << upright.error();
      // Tags 5 to 8 swap the sides, so the stored 3 × 2 picture is 2 wide and 3 high when upright.
      EXPECT_EQ(upright->width, n >= 5 ? 2u : 3u);
      EXPECT_EQ(upright->height, n >= 5 ? 3u : 2u);
    }
  }
}

TEST(Orientation, AnyPixelLayout) {
  // 16-bit grey with alpha: 4 bytes a pixel, every byte distinct.
  DecodedImage deep = image_codec::make_image(3, 2, ColorType::GreyAlpha, 16);
  for (std::size_t i = 0; i < deep.pixels.size(); ++i) deep.pixels[i] = static_cast<std::uint8_t>(i + 1);
  for (unsigned n = 1; n <= 8; ++n) {
    const auto orientation = static_cast<image_codec::Orientation>(n);
    const DecodedImage turned = image_codec::apply_orientation(deep, orientation);
    // Turning and then reducing must equal reducing and then turning. The two paths move pixels of
    // 4 and of 2 bytes, so an error tied to one pixel size shows up as a difference.
    const DecodedImage turned8 = image_codec::apply_orientation(image_codec::to_depth8(deep), orientation);
    EXPECT_EQ(turned.width, turned8.width);
    EXPECT_EQ(image_codec::to_depth8(turned).pixels, turned8.pixels) << n;
    EXPECT_EQ(turned.pixels.size(), deep.pixels.size());
  }
  // Turning a quarter each way gives the picture back.
  const auto there = image_codec::apply_orientation(deep, image_codec::Orientation::Rotate90);
  EXPECT_EQ(image_codec::apply_orientation(there, image_codec::Orientation::Rotate270).pixels, deep.pixels);
  // EXIF defines 1 to 8; the values on either side fall back to leaving the picture as it is.
  EXPECT_EQ(image_codec::orientation_from_exif(0), image_codec::Orientation::Normal);
  EXPECT_EQ(image_codec::orientation_from_exif(9), image_codec::Orientation::Normal);
}

}  // namespace
