// Samples from a 21x21 block and the colour texts, and what a missing X
// server answers.
#include <gtest/gtest.h>

#include "native_runtime/core/screen_picker/screen.h"
#include "support/fake_env.h"

namespace {

namespace sp = ::native_runtime::core::screen_picker;

TEST(ColourTexts, UpperCaseHexAndCommaSpacedRgb) {
  struct Case {
    std::uint8_t r, g, b;
    const char* hex;
    const char* rgb;
  };
  // Small values show the padding: 10 becomes "0A" and 8 becomes "08", so the hex text keeps six
  // digits.
  for (const Case c : {Case{10, 127, 255, "#0A7FFF", "rgb(10, 127, 255)"}, Case{0, 0, 0, "#000000", "rgb(0, 0, 0)"},
                       Case{255, 8, 16, "#FF0810", "rgb(255, 8, 16)"},
                       Case{171, 205, 239, "#ABCDEF", "rgb(171, 205, 239)"}}) {
    EXPECT_EQ(sp::hex_colour_text(c.r, c.g, c.b), c.hex);
    EXPECT_EQ(sp::rgb_colour_text(c.r, c.g, c.b), c.rgb);
  }
}

TEST(SampleFromBgrx, RowsTopDownPixelsAsRedGreenBlueCentreAt220) {
  std::vector<std::uint8_t> bgrx(sp::kBgrxBytes);
  for (std::size_t i = 0; i < sp::kSamplePixels; ++i) {
    // The index wraps at 256, so later pixels have a blue value below their index: pixel 440 gets
    // 440 - 256 = 184. Green and red stay in range, at most 220 and 110.
    bgrx[i * 4] = static_cast<std::uint8_t>(i);          // blue
    bgrx[i * 4 + 1] = static_cast<std::uint8_t>(i / 2);  // green
    bgrx[i * 4 + 2] = static_cast<std::uint8_t>(i / 4);  // red
    // Differs from what the colours hold at the checked places, so a fourth byte taken by mistake
    // would show.
    bgrx[i * 4 + 3] = 0xEE;                              // never read
  }
  const auto s = sp::sample_from_bgrx(-1205, 77, bgrx);
  EXPECT_EQ(s.x, -1205);
  EXPECT_EQ(s.y, 77);
  EXPECT_EQ(s.width, 21u);
  EXPECT_EQ(s.height, 21u);
  // 21 x 21 is 441 pixels, with three bytes each once the fourth is dropped.
  ASSERT_EQ(s.pixels.size(), 1323u);
  // Pixel 1 has blue 1 and no red or green. The 1 comes last in the output, which shows that the
  // byte order was turned round.
  EXPECT_EQ((std::vector<std::uint8_t>(s.pixels.begin(), s.pixels.begin() + 6)),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(s.pixels[440 * 3], 440 / 4);
  EXPECT_EQ(s.pixels[440 * 3 + 2], static_cast<std::uint8_t>(440));
  // Pixel 220: red 55, green 110, blue 220.
  EXPECT_EQ(s.hex, "#376EDC");
  EXPECT_EQ(s.rgb, "rgb(55, 110, 220)");
}

TEST(CheckedBounds, WidthAndHeightMustBeAboveZero) {
  // A negative origin is valid, since a monitor may lie left of or above the main one.
  auto ok = sp::checked_bounds(-1920, -200, 3840, 1280);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (sp::ScreenBounds{-1920, -200, 3840, 1280}));
  // Zero is refused for either side, and so is a negative width.
  for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-5, 10}}) {
    auto r = sp::checked_bounds(0, 0, w, h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "无法读取 Windows 虚拟桌面尺寸");
  }
}

TEST(ScreenWithoutServer, BoundsAndSamplesFailWithTheirTexts) {
  test_support::FakeEnv env;
  env.set_variable("DISPLAY", ":64999");  // nothing listens there
  auto bounds = sp::screen_picker_bounds(env);
  auto sample = sp::screen_color_sample(env, 5, 5);
  // A display that is not set at all must fail just as one that does not answer. The two calls
  // above have different texts, one for the bounds and one for the pixels.
  env.set_variable("DISPLAY", std::nullopt);
  auto unset_bounds = sp::screen_picker_bounds(env);
  ASSERT_FALSE(bounds);
  EXPECT_EQ(bounds.error(), "无法读取 Windows 虚拟桌面尺寸");
  ASSERT_FALSE(sample);
  EXPECT_EQ(sample.error(), "无法读取桌面屏幕像素");
  ASSERT_FALSE(unset_bounds);
}

}  // namespace
