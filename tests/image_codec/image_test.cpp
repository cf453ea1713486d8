/*
 * Checks the conversions between pixel layouts on pictures of a few pixels, with every expected
 * byte written out.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "image_codec/image.h"

namespace {

using image_codec::ColorType;
using image_codec::DecodedImage;

TEST(DecodedImage, SixteenBitSamplesRoundToEightBits) {
  DecodedImage deep = image_codec::make_image(6, 1, ColorType::Grey, 16);
  // Dividing by 257 and rounding maps 65535 to 255. 128 / 257 is just under a half and gives 0,
  // 129 is just over and gives 1; keeping only the high byte would turn 129 into 0.
  const std::uint16_t samples[] = {0, 128, 129, 257, 32896, 65535};
  std::memcpy(deep.pixels.data(), samples, sizeof samples);
  const DecodedImage shallow = image_codec::to_depth8(deep);
  EXPECT_EQ(shallow.depth, 8);
  EXPECT_EQ(shallow.color_type, ColorType::Grey);
  EXPECT_EQ(shallow.pixels, (std::vector<std::uint8_t>{0, 0, 1, 1, 128, 255}));
}

TEST(DecodedImage, ConversionsToRgbAndRgba) {
  DecodedImage grey_alpha = image_codec::make_image(2, 1, ColorType::GreyAlpha, 8);
  grey_alpha.pixels = {10, 20, 30, 40};
  EXPECT_EQ(image_codec::to_rgba8(grey_alpha).pixels, (std::vector<std::uint8_t>{10, 10, 10, 20, 30, 30, 30, 40}));
  // Going to RGB drops alpha without blending: grey 10 stays 10 although its alpha is only 20.
  EXPECT_EQ(image_codec::to_rgb8(grey_alpha).pixels, (std::vector<std::uint8_t>{10, 10, 10, 30, 30, 30}));

  DecodedImage rgb = image_codec::make_image(1, 1, ColorType::Rgb, 8);
  rgb.pixels = {1, 2, 3};
  const DecodedImage rgba = image_codec::to_rgba8(rgb);
  EXPECT_EQ(rgba.color_type, ColorType::Rgba);
  EXPECT_EQ(rgba.pixels, (std::vector<std::uint8_t>{1, 2, 3, 255}));
  EXPECT_EQ(image_codec::to_rgb8(rgba).pixels, rgb.pixels);
  EXPECT_EQ(image_codec::to_rgb8(rgb).pixels, rgb.pixels);
}

}  // namespace
