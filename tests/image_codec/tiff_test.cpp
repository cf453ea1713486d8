/*
 * Checks the TIFF decoder against files that ImageMagick writes into a scratch directory during
 * the test. The pictures are decoded and compared with ImageMagick's own reading of the same file,
 * or with colours known from the arguments that made them. Further tests cover orientation, the
 * memory and width limits, and the error text for damaged input. The convert tool must be
 * available for these tests to run.
 */
#include <gtest/gtest.h>

#include "allocation_watch.h"
#include "codec_support.h"
#include "image_codec/decode.h"
#include "image_codec/tiff.h"

namespace {

using codec_test::Bytes;
using codec_test::ScratchDir;
using image_codec::ColorType;

// A TIFF written by ImageMagick from its own arguments.
Bytes make_tiff(const ScratchDir& dir, const std::string& name, std::vector<std::string> args) {
  const auto file = dir.path() / name;
  // The "tiff:" prefix fixes the output format whatever the name's extension. The file stays in
  // the directory, so a caller can have ImageMagick read it again.
  args.push_back("tiff:" + file.string());
  codec_test::run_tool("convert", std::move(args));
  return codec_test::read_bytes(file);
}

TEST(TiffDecoder, ReadsWhatImageMagickReads) {
  ScratchDir dir;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    ColorType type;
    std::string layout;
  };
  const std::string gradient = "gradient:red-blue";
  // The cases vary compression, tiling, sample depth and alpha. The 16-bit and grey sources are
  // also expected as 8-bit colour. The 40x33 picture is no multiple of its 16x16 tiles, so the
  // tiles at the right and bottom edges are only partly filled.
  const std::vector<Case> cases{
      {"rgb.tif", {"-size", "7x5", gradient, "-depth", "8"}, ColorType::Rgb, "rgb"},
      {"lzw.tif", {"-size", "7x5", gradient, "-depth", "8", "-compress", "lzw"}, ColorType::Rgb, "rgb"},
      {"tiled.tif", {"-size", "40x33", gradient, "-depth", "8", "-compress", "lzw", "-define",
                     "tiff:tile-geometry=16x16"},
       ColorType::Rgb, "rgb"},
      {"deep.tif", {"-size", "7x5", gradient, "-depth", "16"}, ColorType::Rgb, "rgb"},
      {"grey.tif", {"-size", "7x5", "gradient:", "-colorspace", "gray", "-depth", "8"}, ColorType::Rgb, "rgb"},
      {"alpha.tif", {"-size", "7x5", gradient, "-alpha", "set", "-channel", "A", "-evaluate", "set", "100%",
                     "+channel", "-depth", "8"}, ColorType::Rgba, "rgba"},
  };
  for (const Case& c : cases) {
    const Bytes tiff = make_tiff(dir, c.name, c.args);
    auto header = image_codec::read_tiff_header(tiff, {});
    ASSERT_TRUE(header) << c.name << ": " << header.error();
    // The header is read separately from the pixels, and both paths must agree on the size.
    auto image = image_codec::decode_tiff(tiff, {});
    ASSERT_TRUE(image) << c.name << ": " << image.error();
    EXPECT_EQ(image->width, header->width) << c.name;
    EXPECT_EQ(image->height, header->height) << c.name;
    EXPECT_EQ(image->color_type, c.type) << c.name;
    EXPECT_EQ(image->depth, 8) << c.name;
    const Bytes expected = codec_test::magick_pixels(dir.path() / c.name, c.layout);
    // The sizes must match before the loop, which indexes both buffers by the same i.
    ASSERT_EQ(image->pixels.size(), expected.size()) << c.name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // One step of difference is allowed, which leaves room for rounding, for instance when
      // 16-bit samples become 8-bit.
      ASSERT_NEAR(image->pixels[i], expected[i], 1) << c.name << " sample " << i;
    }
  }
}

TEST(TiffDecoder, HalfTransparentColourComesBackStraight) {
  ScratchDir dir;
  const Bytes tiff = make_tiff(dir, "half.tif", {"-size", "2x1", "xc:rgba(200,100,50,0.5)", "-depth", "8"});
  auto image = image_codec::decode_tiff(tiff, {});
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->color_type, ColorType::Rgba);
  // Straight means not multiplied by alpha. At half opacity a multiplied red would be about 100
  // instead of 200, far outside the tolerance. Alpha 0.5 is 127.5 of 255, hence 128 give or take
  // one.
  EXPECT_NEAR(image->pixels[0], 200, 2);
  EXPECT_NEAR(image->pixels[1], 100, 2);
  EXPECT_NEAR(image->pixels[2], 50, 2);
  EXPECT_NEAR(image->pixels[3], 128, 1);
}

TEST(TiffDecoder, RowsStayAsStoredAndTheOrientationTagTurnsThemUpright) {
  ScratchDir dir;
  // A 3 x 2 picture stored with orientation 6 (turn 90 degrees clockwise).
  const Bytes tiff = make_tiff(dir, "turned.tif", {"-size", "3x2", "xc:white", "-fill", "red", "-draw", "point 0,0",
                                                   "-depth", "8", "-orient", "RightTop"});
  // decode_image ignores the tag and keeps the stored 3 x 2 rows, whereas open_image below applies
  // it and swaps the sides to 2 x 3.
  auto stored = image_codec::decode_image(tiff, image_codec::ImageFormat::Tiff);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->width, 3u);
  EXPECT_EQ(stored->pixels[0], 255);
  EXPECT_EQ(stored->pixels[1], 0);
  auto upright = image_codec::open_image(tiff, std::nullopt);
  ASSERT_TRUE(upright) << upright.error();
  EXPECT_EQ(upright->width, 2u);
  EXPECT_EQ(upright->height, 3u);
  // The first stored pixel ends at the top right.
  const std::size_t top_right = upright->bytes_per_pixel();
  // With a width of 2, the top right pixel is pixel 1 and starts one pixel's bytes into the
  // buffer. It is red: 255, then 0 for green. The green sample of pixel 0 is 255 because that
  // corner is white.
  EXPECT_EQ(upright->pixels[top_right], 255);
  EXPECT_EQ(upright->pixels[top_right + 1], 0);
  EXPECT_EQ(upright->pixels[1], 255);
  // The size query must report the turned width too, so that it agrees with open_image.
  auto size = image_codec::read_oriented_image_size(tiff, std::nullopt);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->width, 2u);
}

TEST(TiffDecoder, LimitsRefuseBeforeAnyPixelBuffer) {
  ScratchDir dir;
  // 3000 x 3000 of one colour: a small file, 36 MB once decoded.
  const Bytes tiff = make_tiff(dir, "wide.tif", {"-size", "3000x3000", "xc:white", "-depth", "8", "-compress", "lzw"});
  // Started only after the file has been made and read, so those allocations are not counted.
  codec_test::AllocationWatch watch;
  // At four bytes a pixel, 3000 x 3000 needs 36,000,000 bytes, above the limit of 16,777,216.
  auto refused = image_codec::decode_tiff(tiff, {.max_bytes = 16u << 20});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Image of 3000x3000 pixels needs more memory than the decoder's limit of 16777216 bytes");
  // No single allocation above 1 MiB shows that the refusal came before the pixel buffer was
  // requested.
  EXPECT_LE(watch.largest(), 1u << 20);
  auto narrow = image_codec::read_tiff_header(tiff, {.max_width = 2000});
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error(), "Image width 3000 exceeds the decoder's limit of 2000");
}

TEST(TiffDecoder, BrokenFilesFailWithTheirReason) {
  ScratchDir dir;
  Bytes tiff = make_tiff(dir, "cut.tif", {"-size", "64x64", "gradient:", "-depth", "8"});
  const Bytes cut(tiff.begin(), tiff.begin() + 200);
  // The first input is a complete 8-byte header whose directory offset, 8, points exactly at the
  // end of the data. The last one stops before its directory offset.
  for (const Bytes& bytes : {Bytes{'I', 'I', '*', 0, 8, 0, 0, 0}, cut, Bytes{'M', 'M', 0, '*'}}) {
    auto image = image_codec::decode_tiff(bytes, {});
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().starts_with("TIFF decoding failed: ")) << image.error();
  }
}

}  // namespace
