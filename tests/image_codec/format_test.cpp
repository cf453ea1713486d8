/*
 * Checks how the image format is chosen and what happens next. A recognised signature wins over
 * the hint taken from a file extension, and the hint counts only when no signature matches. The
 * choice then picks the decoder, so a wrong hint shows up as that decoder's error, while TIFF is
 * recognised but refused by name.
 */
#include <gtest/gtest.h>

#include "codec_support.h"
#include "image_codec/decode.h"
#include "image_codec/format.h"

namespace {

using codec_test::Bytes;
using image_codec::ImageFormat;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(ImageFormat, SignaturesDecide) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes inside the literals; a plain C string would end at the
  // first one.
  struct Case {
    std::string_view bytes;
    std::optional<ImageFormat> format;
  };
  // The near misses show how much of each signature counts. RIFF needs WEBP at byte 8, PNG needs
  // all eight bytes, and JPEG needs just two. BigTIFF needs more than its 0x2B: the next 16-bit
  // number must be 8, so "II+" followed by 0x10 is refused.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, ImageFormat::Png},
      {"\xff\xd8\xff\xe0"sv, ImageFormat::Jpeg},
      {"\xff\xd8"sv, ImageFormat::Jpeg},
      {"GIF87a\x01\0"sv, ImageFormat::Gif},
      {"GIF89a\x01\0"sv, ImageFormat::Gif},
      {"RIFF\x10\0\0\0WEBPVP8L"sv, ImageFormat::Webp},
      {"BM\x36\0\0\0"sv, ImageFormat::Bmp},
      {"II*\0\x08\0\0\0"sv, ImageFormat::Tiff},
      {"MM\0*\0\0\0\x08"sv, ImageFormat::Tiff},
      {"\x49\x49\x2b\x00\x08\x00\x00\x00"sv, ImageFormat::Tiff},  // BigTIFF, little-endian
      {"\x4d\x4d\x00\x2b\x00\x08\x00\x00"sv, ImageFormat::Tiff},  // BigTIFF, big-endian
      {"RIFF\x10\0\0\0WAVEfmt "sv, std::nullopt},
      {"RIFF\x10\0\0\0WEB"sv, std::nullopt},
      {"GIF88a"sv, std::nullopt},
      {"\x89PNG\r\n\x1a"sv, std::nullopt},
      {"II+\0\x10\0\0\0"sv, std::nullopt},
      {"\xff"sv, std::nullopt},
      {""sv, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image_codec::detect_image_format(bytes_of(c.bytes)), c.format) << testing::PrintToString(c.bytes);
  }
}

TEST(ImageFormat, ExtensionsNameTheFormatsTheCodecsRead) {
  EXPECT_EQ(image_codec::image_format_from_extension("png"), ImageFormat::Png);
  EXPECT_EQ(image_codec::image_format_from_extension("JPG"), ImageFormat::Jpeg);
  EXPECT_EQ(image_codec::image_format_from_extension("Jpeg"), ImageFormat::Jpeg);
  EXPECT_EQ(image_codec::image_format_from_extension("gif"), ImageFormat::Gif);
  EXPECT_EQ(image_codec::image_format_from_extension("webp"), ImageFormat::Webp);
  EXPECT_EQ(image_codec::image_format_from_extension("bmp"), ImageFormat::Bmp);
  EXPECT_EQ(image_codec::image_format_from_extension("tif"), ImageFormat::Tiff);
  EXPECT_EQ(image_codec::image_format_from_extension("TIFF"), ImageFormat::Tiff);
  EXPECT_EQ(image_codec::image_format_from_extension("svg"), std::nullopt);
  // The extension is expected without its dot; letter case does not matter.
  EXPECT_EQ(image_codec::image_format_from_extension(".png"), std::nullopt);
  EXPECT_EQ(image_codec::image_format_from_extension(""), std::nullopt);
}

TEST(ImageFormat, SignatureBeatsTheHint) {
  // A JPEG named "x.png".
  const Bytes jpeg = codec_test::fixture("jpeg/progressive.jpg");
  // The hint is wrong on purpose: if it were followed, the PNG decoder would refuse the JPEG
  // bytes.
  const auto hint = image_codec::image_format_from_extension("png");
  EXPECT_EQ(image_codec::choose_image_format(jpeg, hint), ImageFormat::Jpeg);
  auto image = image_codec::open_image(jpeg, hint);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 6u);
  EXPECT_EQ(image->height, 4u);
}

TEST(ImageFormat, HintDecidesOnlyWithoutSignature) {
  const Bytes unknown = bytes_of("not a picture at all");
  EXPECT_EQ(image_codec::choose_image_format(unknown, ImageFormat::Png), ImageFormat::Png);
  // The PNG decoder gets the bytes and fails with its own error.
  auto image = image_codec::open_image(unknown, ImageFormat::Png);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "PNG decoding failed: Not a PNG file");
  // Reading only the size takes the same route through the hint and must fail with the same
  // message.
  auto size = image_codec::read_oriented_image_size(unknown, ImageFormat::Png);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error(), "PNG decoding failed: Not a PNG file");

  // With neither signature nor hint no decoder is tried, so the error is the general one.
  auto none = image_codec::open_image(unknown, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Unsupported image format");
}

TEST(ImageFormat, TiffIsRecognisedButNotDecodedHere) {
  // The length 16 is given because the bytes contain zeros, at which the view would otherwise end.
  const Bytes big_tiff = bytes_of(std::string_view("\x4d\x4d\x00\x2b\x00\x08\x00\x00\0\0\0\0\0\0\0\x10", 16));
  auto image = image_codec::open_image(big_tiff, ImageFormat::Png);
  ASSERT_FALSE(image);
  // The PNG hint has no effect here, or the message would be the PNG decoder's.
  EXPECT_EQ(image.error(), "Unsupported image format: TIFF");
}

}  // namespace
