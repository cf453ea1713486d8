/*
 * Checks how image bytes become the RGB picture the engine works on. Most pictures are small PNGs
 * built in memory, so their pixel values are known exactly; prepare_ocr_image is called on them
 * and its error or its pixels are compared. The cases cover limits on bytes and declared size,
 * flattening of transparency on white, inversion of dark pages, and telling the format by content.
 * flatten_on_white and has_dark_background are also called directly for boundary values.
 */
#include "native_runtime/local_ocr/engine/prepared_image.h"

#include <gtest/gtest.h>

#include <random>

#include "image_codec/codec_support.h"
#include "image_codec/encode.h"
#include "support/png_builder.h"

namespace {

namespace engine = native_runtime::local_ocr::engine;
using Bytes = std::vector<std::uint8_t>;

Bytes rgba_png(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> pixel) {
  test_support::PngPicture p;
  p.width = w;
  p.height = h;
  p.colour_type = 6;
  for (std::uint32_t i = 0; i < w * h; ++i) p.samples.insert(p.samples.end(), pixel.begin(), pixel.end());
  return test_support::build_png(p);
}

// PNG colour type 2 has three samples a pixel, and the pixels are handed over unchanged, so the
// image has to be tightly packed 8-bit RGB.
Bytes rgb_png(const image_codec::DecodedImage& image) {
  test_support::PngPicture p;
  p.width = image.width;
  p.height = image.height;
  p.colour_type = 2;
  p.samples.assign(image.pixels.begin(), image.pixels.end());
  return test_support::build_png(p);
}

// A PNG that declares a size but holds next to no image data.
Bytes png_header_only(std::uint32_t w, std::uint32_t h) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  test_support::png_append32(header, w);
  test_support::png_append32(header, h);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  test_support::png_append_chunk(out, "IHDR", header);
  // A zlib header with no compressed data after it: the size can be read, the pixels cannot.
  test_support::png_append_chunk(out, "IDAT", {0x78, 0x9c});
  test_support::png_append_chunk(out, "IEND", {});
  return out;
}

TEST(PrepareImage, SizeAndFormatRefusals) {
  std::mt19937 random(7);
  Bytes noise(4096);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  noise[0] = 0x00;  // no signature

  struct Case {
    const char* what;
    Bytes bytes;
    const char* error;
  };
  // The oversized headers carry no more image data than the 40 x 30 one, which gives
  // ocr:invalid-image. That they give ocr:image-too-large shows that the declared size is judged
  // before the pixels are decoded. 32769 x 1 has few pixels and fails on its side; 6000 x 6000 has
  // shorter sides and fails on its 36,000,000 pixels.
  const Case cases[] = {
      {"no bytes", {}, "ocr:image-too-large"},
      {"one byte over 24 MiB", Bytes(25'165'825, 0x89), "ocr:image-too-large"},
      {"random bytes", noise, "ocr:invalid-image"},
      {"a PNG header of 32769 x 1", png_header_only(32769, 1), "ocr:image-too-large"},
      {"a PNG header of 1 x 32769", png_header_only(1, 32769), "ocr:image-too-large"},
      {"a PNG header of 6000 x 6000", png_header_only(6000, 6000), "ocr:image-too-large"},
      {"a PNG header of 32768 x 977 (32,014,336 pixels)", png_header_only(32768, 977), "ocr:image-too-large"},
      {"a PNG cut after its header", png_header_only(40, 30), "ocr:invalid-image"},
  };
  for (const Case& c : cases) {
    auto prepared = engine::prepare_ocr_image(c.bytes);
    ASSERT_FALSE(prepared) << c.what;
    EXPECT_EQ(prepared.error(), c.error) << c.what;
  }
  // 24 MiB exactly is read (and then found to be no picture).
  EXPECT_EQ(engine::prepare_ocr_image(Bytes(25'165'824, 0x00)).error(), "ocr:invalid-image");
}

TEST(PrepareImage, TransparentPixelsBecomeWhiteAndAreNotInverted) {
  // The colour under the zero alpha is black. Looking at the corners before flattening would find
  // a dark page and turn the white result black.
  auto prepared = engine::prepare_ocr_image(rgba_png(40, 20, {0, 0, 0, 0}));
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->width, 40u);
  EXPECT_EQ(prepared->height, 20u);
  EXPECT_EQ(prepared->color_type, image_codec::ColorType::Rgb);
  EXPECT_EQ(prepared->pixels, Bytes(40 * 20 * 3, 255));
}

TEST(PrepareImage, HalfTransparentPixelsFollowTheIntegerFormula) {
  // (c × 128 + 127 × 255) ÷ 255, truncated: 10 → 132, 200 → 227, 255 → 255.
  auto prepared = engine::prepare_ocr_image(rgba_png(8, 8, {10, 200, 255, 128}));
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->pixels[0], 132);
  EXPECT_EQ(prepared->pixels[1], 227);
  EXPECT_EQ(prepared->pixels[2], 255);
  EXPECT_EQ(engine::flatten_on_white(10, 128), 132);
  // Almost transparent black: (0 × 1 + 254 × 255) ÷ 255 = 254.
  EXPECT_EQ(engine::flatten_on_white(0, 1), 254);
}

TEST(PrepareImage, WhiteTextOnBlackIsInverted) {
  image_codec::DecodedImage page = image_codec::make_image(200, 100, image_codec::ColorType::Rgb, 8);
  // The block covers columns 50 to 149 and rows 40 to 59, clear of the corners. Inversion is 255
  // minus the value, so 0 becomes 255 and 250 becomes 5.
  for (std::uint32_t y = 40; y < 60; ++y) {
    for (std::uint32_t x = 50; x < 150; ++x) std::fill_n(&page.pixels[(y * 200 + x) * 3], 3, 250);
  }
  auto prepared = engine::prepare_ocr_image(rgb_png(page));
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->pixels[0], 255);                    // the black background
  EXPECT_EQ(prepared->pixels[(50 * 200 + 100) * 3], 5);   // the white text
}

TEST(PrepareImage, TwoDarkCornersAreNotEnough) {
  image_codec::DecodedImage page = image_codec::make_image(200, 100, image_codec::ColorType::Rgb, 8);
  // Half of the 60000 bytes is 50 rows of 600, so the split falls between two rows and exactly the
  // two upper corners stay dark.
  std::fill(page.pixels.begin() + page.pixels.size() / 2, page.pixels.end(), 255);  // the lower half white
  auto prepared = engine::prepare_ocr_image(rgb_png(page));
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->pixels[0], 0);
  // Just under 240 in sum is dark: three such corners invert.
  std::fill(page.pixels.begin(), page.pixels.end(), 79);
  // 79 × 3 = 237 is dark and 80 × 3 = 240 is not: the bound itself counts as light.
  EXPECT_TRUE(engine::has_dark_background(page));
  std::fill(page.pixels.begin(), page.pixels.end(), 80);
  EXPECT_FALSE(engine::has_dark_background(page));
}

TEST(PrepareImage, OtherFormatsAreKnownByTheirContent) {
  codec_test::ScratchDir dir;
  const auto jpeg = dir.path() / "page.png";  // a JPEG under a PNG name: the name does not count
  codec_test::run_tool("convert", {"-size", "64x32", "xc:white", "-quality", "95", "jpeg:" + jpeg.string()});
  auto prepared = engine::prepare_ocr_image(codec_test::read_bytes(jpeg));
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->width, 64u);
  // JPEG is lossy, so white is checked with a margin.
  EXPECT_GT(prepared->pixels[0], 250);
}

}  // namespace
