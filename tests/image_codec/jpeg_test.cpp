/*
 * Checks the JPEG decoder against ImageMagick and against CMYK files made here with libjpeg, then
 * the encoder through the segments it writes and a decode of its output. Comparisons allow a small
 * tolerance where rounding or the lossy coding moves samples. The last test cuts a file at every
 * length to separate the part where decoding must fail from the part where libjpeg may fill in.
 */
#include <gtest/gtest.h>
#include <stdio.h>  // before jpeglib.h, which uses FILE
#include <jpeglib.h>

#include <cstdlib>
#include <cstring>

#include "codec_support.h"
#include "image_codec/containers.h"
#include "image_codec/jpeg.h"

namespace {

using codec_test::Bytes;
using codec_test::fixture;
using image_codec::ColorType;
using image_codec::DecodedImage;

// Buffers of different sizes give 256, one more than two bytes can differ by, so a wrong size or
// layout fails at any tolerance used here.
int largest_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 256;
  int largest = 0;
  for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

TEST(JpegDecoder, ColourGreyAndCmyk) {
  struct Case {
    const char* file;
    ColorType type;
    const char* layout;
    int tolerance;
  };
  const Case cases[] = {
      {"jpeg/progressive.jpg", ColorType::Rgb, "rgb", 0},
      {"jpeg/grey.jpg", ColorType::Grey, "gray", 0},
      // Adobe-inverted CMYK; ImageMagick turns it into RGB with its own rounding.
      {"jpeg/cmyk.jpg", ColorType::Rgb, "rgb", 2},
      {"orientation/orient_1.jpg", ColorType::Rgb, "rgb", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto image = image_codec::decode_jpeg(fixture(c.file), {});
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->color_type, c.type);
    EXPECT_LE(largest_difference(image->pixels, codec_test::magick_pixels(codec_test::fixture_path(c.file), c.layout)),
              c.tolerance);
  }
}

// An 8 × 8 CMYK JPEG of one colour; Adobe's writers store the inks inverted.
Bytes cmyk_jpeg(const std::uint8_t (&sample)[4], bool adobe) {
  // Both variants store the same four sample bytes and differ only in the Adobe marker, so the
  // decoder has nothing else to tell them apart by. With jpeg_std_error a libjpeg failure ends the
  // process, which is why no call is checked.
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = 8;
  cinfo.image_height = 8;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  // The defaults depend on in_color_space, so that is set first. They also choose the Adobe marker
  // for CMYK, so the flag has to be set after this call or it would be overwritten.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  std::uint8_t row[32];
  for (int x = 0; x < 8; ++x) std::memcpy(row + 4 * x, sample, 4);
  while (cinfo.next_scanline < 8) {
    JSAMPROW rows[] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  // Finishing flushes the last bytes and updates buffer and size, so neither may be read earlier.
  // libjpeg allocated the buffer with malloc and leaves it to the caller, hence the copy followed
  // by free.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

TEST(JpegDecoder, AdobeCmykIsInvertedAndPlainCmykIsNot) {
  const std::uint8_t sample[] = {0, 64, 128, 32};
  struct Case {
    bool adobe;
    int red, green, blue;
  };
  // Plain: (255 - ink) × (255 - black) / 255. Adobe: stored × stored black / 255.
  const Case cases[] = {{false, 223, 167, 111}, {true, 0, 8, 16}};
  for (const Case& c : cases) {
    auto image = image_codec::decode_jpeg(cmyk_jpeg(sample, c.adobe), {});
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->color_type, ColorType::Rgb);
    EXPECT_NEAR(image->pixels[0], c.red, 3) << c.adobe;
    EXPECT_NEAR(image->pixels[1], c.green, 3) << c.adobe;
    EXPECT_NEAR(image->pixels[2], c.blue, 3) << c.adobe;
  }
}

TEST(JpegEncoder, BaselineAtTheGivenQualityWithoutMetadata) {
  DecodedImage image = image_codec::make_image(32, 16, ColorType::Rgba, 8);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7);
  auto jpeg = image_codec::encode_jpeg(image, 90);
  ASSERT_TRUE(jpeg) << jpeg.error();
  codec_test::ScratchDir dir;
  const auto file = dir.write("q90.jpg", *jpeg);
  EXPECT_EQ(codec_test::identify(file, "%[interlace]"), "None");
  EXPECT_EQ(codec_test::identify(file, "%Q"), "90");
  // A baseline frame header has to be seen as well; otherwise an empty segment list would satisfy
  // both checks in the loop.
  bool baseline = false;
  for (const auto& segment : image_codec::jpeg_segments_before_scan(*jpeg)) {
    EXPECT_NE(segment.marker, 0xE1) << "APP1 segment written";
    EXPECT_NE(segment.marker, 0xC2) << "progressive frame written";
    baseline |= segment.marker == 0xC0;
  }
  EXPECT_TRUE(baseline);
  auto back = image_codec::decode_jpeg(*jpeg, {});
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 32u);
  EXPECT_EQ(back->color_type, ColorType::Rgb);
}

TEST(JpegEncoder, RefusedInputs) {
  const DecodedImage image = image_codec::make_image(2, 2, ColorType::Rgb, 8);
  auto zero = image_codec::encode_jpeg(image, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "JPEG encoding failed: quality must be 1 to 100");
  EXPECT_FALSE(image_codec::encode_jpeg(image, 101));
  // libjpeg accepts at most 65500 pixels a side, so this is the first width it turns down.
  EXPECT_FALSE(image_codec::encode_jpeg(image_codec::make_image(65501, 1, ColorType::Rgb, 8), 90));
}

TEST(JpegDecoder, MalformedFilesFail) {
  const Bytes whole = fixture("jpeg/progressive.jpg");
  // Up to the start of scan the header is incomplete; after it libjpeg fills
  // the missing data in, as every JPEG reader does.
  std::size_t scan = 0;
  // Starts after the two-byte start-of-image marker, which leaves 0 free to mean that no scan was
  // found.
  for (std::size_t i = 2; i + 1 < whole.size(); ++i) {
    if (whole[i] == 0xFF && whole[i + 1] == 0xDA) {
      scan = i;
      break;
    }
  }
  ASSERT_NE(scan, 0u);
  for (std::size_t length = 0; length < whole.size(); ++length) {
    const Bytes part(whole.begin(), whole.begin() + length);
    auto image = image_codec::decode_jpeg(part, {});
    // At length == scan the prefix ends just before the marker. Longer prefixes are decoded too,
    // but either outcome is accepted; those runs only show that the decoder copes with the cut.
    if (length <= scan) {
      EXPECT_FALSE(image) << length;
    }
  }
}

}  // namespace
