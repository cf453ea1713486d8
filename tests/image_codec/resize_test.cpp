/*
 * Checks fit_size, resize_lanczos3 and reduce_thumbnail on small generated pictures whose correct
 * result can be worked out by hand, without fixtures or outside tools. Most tests run both
 * resizers over the same picture, as they must agree on flat areas, transparency and minimum sides
 * though they filter differently. filled supplies flat inputs as well as the flat results expected
 * from them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "image_codec/resize.h"

namespace {

using image_codec::ColorType;
using image_codec::DecodedImage;

TEST(FitSize, FactorIsTheSmallerRatioAndSidesAreRounded) {
  struct Case {
    std::uint32_t w, h, box_w, box_h, out_w, out_h;
  };
  // Worked through for 5 x 3 in a 3 x 3 box: the ratios are 0.6 and 1, the smaller wins, and the
  // sides become 3 and 1.8, rounded to 2.
  const Case cases[] = {
      {1000, 500, 180, 180, 180, 90},
      {10, 20, 180, 180, 90, 180},   // enlarged to fit
      {1, 1000, 100, 100, 1, 100},   // 0.1 rounds to 0, kept at 1
      {1000, 1, 960, 960, 960, 1},
      {6, 1, 3, 3, 3, 1},            // 0.5 rounds away from zero
      {2, 5, 1, 1, 1, 1},            // 0.4 → 1 at least
      {5, 3, 3, 3, 3, 2},
      {320, 200, 320, 200, 320, 200},
  };
  for (const Case& c : cases) {
    const auto size = image_codec::fit_size(c.w, c.h, c.box_w, c.box_h);
    EXPECT_EQ(size.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(size.height, c.out_h) << c.w << "x" << c.h;
  }
}

// At depth 8 the value must fit in a byte, since memset keeps only the low one. At depth 16 it is
// stored in host byte order.
DecodedImage filled(std::uint32_t w, std::uint32_t h, ColorType type, std::uint8_t depth, std::uint16_t value) {
  DecodedImage image = image_codec::make_image(w, h, type, depth);
  if (depth == 8) {
    std::memset(image.pixels.data(), value, image.pixels.size());
  } else {
    for (std::size_t i = 0; i < image.pixels.size(); i += 2) std::memcpy(&image.pixels[i], &value, 2);
  }
  return image;
}

TEST(Lanczos3, ConstantPicturesStayConstant) {
  struct Layout {
    ColorType type;
    std::uint8_t depth;
    std::uint16_t value;
  };
  // Values close to the ends of the range show overshoot or wrapping. In the alpha layouts alpha
  // takes the same value, so any weighting by alpha has to be undone without loss.
  const Layout layouts[] = {{ColorType::Grey, 8, 200},     {ColorType::GreyAlpha, 8, 77}, {ColorType::Rgb, 8, 1},
                            {ColorType::Rgba, 8, 254},     {ColorType::Rgb, 16, 40000},   {ColorType::Rgba, 16, 65535}};
  // Includes mixed cases: 333 x 1 enlarges the width of the 41 x 29 source while shrinking its
  // height to one row.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{7, 3}, {50, 40}, {333, 1}, {1, 1}};
  for (const Layout& layout : layouts) {
    const DecodedImage image = filled(41, 29, layout.type, layout.depth, layout.value);
    for (const auto& [w, h] : sizes) {
      for (const bool thumbnail : {false, true}) {
        const DecodedImage out = thumbnail ? image_codec::reduce_thumbnail(image, w, h)
                                           : image_codec::resize_lanczos3(image, w, h);
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        ASSERT_EQ(out.color_type, layout.type);
        ASSERT_EQ(out.depth, layout.depth);
        EXPECT_EQ(out.pixels, filled(w, h, layout.type, layout.depth, layout.value).pixels)
            << static_cast<int>(layout.type) << "/" << int{layout.depth} << " to " << w << "x" << h;
      }
    }
  }
}

// Each output pixel covers a 4 x 4 block with eight black and eight white pixels, averaging 127.5.
// Hence the area average must lie within 1 of 128, and Lanczos, which reaches beyond the block,
// within 2 of that average.
TEST(Lanczos3, FineCheckerboardShrinksToItsAreaAverage) {
  DecodedImage board = image_codec::make_image(4000, 40, ColorType::Grey, 8);
  for (std::uint32_t y = 0; y < 40; ++y) {
    for (std::uint32_t x = 0; x < 4000; ++x) board.pixels[y * 4000 + x] = (x + y) % 2 ? 255 : 0;
  }
  const DecodedImage out = image_codec::resize_lanczos3(board, 1000, 10);
  const DecodedImage average = image_codec::reduce_thumbnail(board, 1000, 10);
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    ASSERT_LE(std::abs(out.pixels[i] - average.pixels[i]), 2) << i;
    ASSERT_LE(std::abs(average.pixels[i] - 128), 1) << i;  // half black, half white
  }
}

TEST(Lanczos3, TransparentBlackDoesNotDarkenTheEdges) {
  DecodedImage square = image_codec::make_image(40, 40, ColorType::Rgba, 8);
  for (std::uint32_t y = 10; y < 30; ++y) {
    for (std::uint32_t x = 10; x < 30; ++x) {
      // Only red and alpha are set. The rest stays as make_image left it, and the test needs that
      // to be zero.
      std::uint8_t* p = square.pixels.data() + (y * 40 + x) * 4;
      p[0] = 255;
      p[3] = 255;
    }
  }
  // The last size keeps the width at 40, so only the height is resampled.
  for (const auto& [w, h] : {std::pair{17u, 17u}, {97u, 97u}, {40u, 13u}}) {
    for (const bool thumbnail : {false, true}) {
      const DecodedImage out =
          thumbnail ? image_codec::reduce_thumbnail(square, w, h) : image_codec::resize_lanczos3(square, w, h);
      int edge_pixels = 0;
      for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        // A fully transparent pixel has no visible colour, so its red value is not judged.
        if (out.pixels[i + 3] == 0) continue;
        edge_pixels += out.pixels[i + 3] < 255;
        // Averaging red without regard to alpha would give about 127 on a half-covered pixel.
        // Weighted by alpha it stays at 255, less 1 for rounding.
        ASSERT_GE(out.pixels[i], 254) << "dark fringe at " << i / 4 << " in " << w << "x" << h;
        ASSERT_EQ(out.pixels[i + 1], 0);
        ASSERT_EQ(out.pixels[i + 2], 0);
      }
      // Without partly transparent pixels the fringe check would have tested nothing.
      EXPECT_GT(edge_pixels, 0);
    }
  }
}

TEST(Lanczos3, ThinPicturesNeverLoseASide) {
  const DecodedImage column = filled(1, 1000, ColorType::Rgb, 8, 90);
  const DecodedImage row = filled(1000, 1, ColorType::Rgb, 8, 90);
  for (const DecodedImage* image : {&column, &row}) {
    const auto fit = image_codec::fit_size(image->width, image->height, 100, 100);
    EXPECT_GE(fit.width, 1u);
    EXPECT_GE(fit.height, 1u);
    // The 1 x 1000 column fits as 1 x 100, and the row the other way round. A request for 0 x 0
    // must still give one pixel.
    for (const DecodedImage& out : {image_codec::resize_lanczos3(*image, fit.width, fit.height),
                                    image_codec::reduce_thumbnail(*image, fit.width, fit.height),
                                    image_codec::resize_lanczos3(*image, 0, 0)}) {
      EXPECT_GE(out.width, 1u);
      EXPECT_GE(out.height, 1u);
      // The expected picture takes the result's own size, so this line compares colour only.
      EXPECT_EQ(out.pixels, filled(out.width, out.height, ColorType::Rgb, 8, 90).pixels);
    }
  }
}

TEST(Thumbnail, AreaAverageWeighsPartlyCoveredPixels) {
  DecodedImage strip = image_codec::make_image(3, 1, ColorType::Grey, 8);
  // Each output covers 1.5 source pixels, so the middle one is split. Counting it whole on both
  // sides would give 45 and 135 instead.
  strip.pixels = {0, 90, 180};
  const DecodedImage out = image_codec::reduce_thumbnail(strip, 2, 1);
  // [0, 1.5) and [1.5, 3): (0 + 90 / 2) / 1.5 and (90 / 2 + 180) / 1.5.
  EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{30, 150}));
}

TEST(Thumbnail, EnlargingUsesLanczos) {
  DecodedImage image = image_codec::make_image(8, 8, ColorType::Rgb, 8);
  // The cast wraps, as i = 20 gives 260, stored as 4, so the picture has sharp jumps on which two
  // different filters would disagree.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 13);
  EXPECT_EQ(image_codec::reduce_thumbnail(image, 20, 20).pixels, image_codec::resize_lanczos3(image, 20, 20).pixels);
  // The same size is the same picture.
  EXPECT_EQ(image_codec::resize_lanczos3(image, 8, 8).pixels, image.pixels);
}

}  // namespace
