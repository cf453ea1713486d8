/*
 * Checks WebP decoding against fixture files and lossless encoding against the external dwebp
 * tool. Stills are compared with ImageMagick's pixels or with the PNG they came from, and an
 * animation must yield its first frame. The encoder test writes its result to a scratch file for
 * dwebp, so the encoder is not judged by the decoder beside it. The last test cuts each fixture at
 * every possible length.
 */
#include <gtest/gtest.h>

#include "codec_support.h"
#include "image_codec/decode.h"
#include "image_codec/webp.h"

namespace {

using codec_test::Bytes;
using codec_test::fixture;
using image_codec::ColorType;
using image_codec::DecodedImage;

TEST(WebpDecoder, StillPictures) {
  auto lossy = image_codec::decode_webp(fixture("webp/lossy.webp"), {});
  ASSERT_TRUE(lossy) << lossy.error();
  EXPECT_EQ(lossy->color_type, ColorType::Rgb);
  EXPECT_EQ(lossy->pixels, codec_test::magick_pixels(codec_test::fixture_path("webp/lossy.webp"), "rgb"));

  auto alpha = image_codec::decode_webp(fixture("webp/alpha.webp"), {});
  ASSERT_TRUE(alpha) << alpha.error();
  EXPECT_EQ(alpha->color_type, ColorType::Rgba);
  // Lossless and exact: the PNG it was made from.
  auto source = image_codec::decode_image(fixture("png/rgba.png"), image_codec::ImageFormat::Png);
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(alpha->pixels, source->pixels);
}

TEST(WebpDecoder, AnimationGivesItsFirstFrame) {
  auto header = image_codec::read_webp_header(fixture("webp/animated.webp"), {});
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->width, 6u);
  auto image = image_codec::decode_webp(fixture("webp/animated.webp"), {});
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->color_type, ColorType::Rgba);
  // Six pixels wide, four high and four bytes each make 96 bytes, one frame's worth.
  ASSERT_EQ(image->pixels.size(), 6u * 4u * 4u);
  for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
    // All blue: the yellow point belongs to the second frame.
    EXPECT_EQ(image->pixels[i], 0);
    EXPECT_EQ(image->pixels[i + 1], 0);
    EXPECT_EQ(image->pixels[i + 2], 255);
    EXPECT_EQ(image->pixels[i + 3], 255);
  }
}

// The samples of a PAM file as dwebp writes it.
Bytes pam_samples(const std::string& pam) {
  const std::string end = "ENDHDR\n";
  const auto at = pam.find(end);
  // Without the header's end mark the result is empty, which makes the comparison in the encoder
  // test fail.
  if (at == std::string::npos) return {};
  return Bytes(pam.begin() + static_cast<std::ptrdiff_t>(at + end.size()), pam.end());
}

TEST(WebpEncoder, LosslessKeepsTheColourUnderFullTransparency) {
  DecodedImage image = image_codec::make_image(5, 3, ColorType::Rgba, 8);
  // The conversion to a byte wraps modulo 256, so the samples vary and invisible pixels hold
  // colour as well.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 29 + 3);
  // Byte 3 is the alpha of pixel 0, and a step of 8 bytes skips one pixel, so pixels 0, 2, 4 and
  // so on become transparent.
  for (std::size_t i = 3; i < image.pixels.size(); i += 8) image.pixels[i] = 0;  // every other pixel invisible
  auto webp = image_codec::encode_webp_lossless(image);
  ASSERT_TRUE(webp) << webp.error();
  codec_test::ScratchDir dir;
  const auto file = dir.write("exact.webp", *webp);
  const std::string pam = codec_test::run_tool("dwebp", {"-quiet", "-pam", file.string(), "-o", "-"});
  // An encoder that cleared the colour of invisible pixels would still look right on screen but
  // fail this comparison.
  EXPECT_EQ(pam_samples(pam), image.pixels);

  // Other layouts go through 8-bit RGBA.
  DecodedImage grey = image_codec::make_image(2, 2, ColorType::Grey, 16);
  auto from_grey = image_codec::encode_webp_lossless(grey);
  ASSERT_TRUE(from_grey) << from_grey.error();
  auto back = image_codec::decode_webp(*from_grey, {});
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 2u);
}

TEST(WebpDecoder, MalformedFilesFail) {
  for (const char* file : {"webp/lossy.webp", "webp/alpha.webp", "webp/animated.webp"}) {
    const Bytes whole = fixture(file);
    // Runs from the empty file to one byte short of the whole. A cut animation must fail even
    // where its first frame is already complete.
    for (std::size_t length = 0; length < whole.size(); ++length) {
      const Bytes part(whole.begin(), whole.begin() + length);
      EXPECT_FALSE(image_codec::decode_webp(part, {})) << file << " cut at " << length;
    }
  }
}

}  // namespace
