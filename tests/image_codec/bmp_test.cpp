/*
 * Checks BMP reading against pixels from ImageMagick and raw fixtures, and BMP writing by decoding
 * the result again and by handing it to ImageMagick. Header rules are tested by loading a valid
 * fixture, overwriting one field in place and expecting the same error from read_bmp_header and
 * decode_bmp. Further tests cut files short, replace the run-length stream and declare sizes
 * beyond the memory limit, so that bad input ends in an error or in a picture of the declared
 * size.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "codec_support.h"
#include "image_codec/bmp.h"
#include "image_codec/decode.h"

namespace {

using codec_test::Bytes;
using codec_test::fixture;
using image_codec::ColorType;
using image_codec::DecodedImage;

// Overwrites four existing bytes, low byte first as BMP stores its fields. The buffer is not
// grown, so at + 3 must lie inside it. 65536 becomes 00 00 01 00.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Written by Pillow, ImageMagick, or byte by byte where neither writes the kind.
struct Kind {
  const char* file;
  ColorType type;
};
// A kind added here is also cut at each length by TruncatedFilesFailWithoutCrashing. Unless its
// name contains "rle", its file must therefore end with the last byte the decoder needs; spare
// bytes at the end would let a cut file decode and fail that test.
const Kind kKinds[] = {
    {"bmp/pal1.bmp", ColorType::Rgb},        {"bmp/pal4.bmp", ColorType::Rgb},
    {"bmp/pal8.bmp", ColorType::Rgb},        {"bmp/rgb555.bmp", ColorType::Rgb},
    {"bmp/rgb24.bmp", ColorType::Rgb},       {"bmp/rgb24_topdown.bmp", ColorType::Rgb},
    {"bmp/rgb32.bmp", ColorType::Rgb},       {"bmp/rle8.bmp", ColorType::Rgb},
    {"bmp/rle4.bmp", ColorType::Rgb},        {"bmp/bitfields16.bmp", ColorType::Rgb},
    {"bmp/bitfields555.bmp", ColorType::Rgb}, {"bmp/bitfields32.bmp", ColorType::Rgb},
    {"bmp/v5_alpha.bmp", ColorType::Rgba},
};

TEST(BmpDecoder, EveryAcceptedKindDecodesAsImageMagickDoes) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.file);
    const Bytes bytes = fixture(kind.file);
    // The header reader and the decoder are separate entry points, so the sizes they report are
    // compared below.
    auto header = image_codec::read_bmp_header(bytes, {});
    ASSERT_TRUE(header) << header.error();
    auto image = image_codec::decode_bmp(bytes, {});
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->color_type, kind.type);
    EXPECT_EQ(image->depth, 8);
    EXPECT_EQ(image->width, header->width);
    EXPECT_EQ(image->height, header->height);
    const Bytes expected =
        codec_test::magick_pixels(codec_test::fixture_path(kind.file), kind.type == ColorType::Rgba ? "rgba" : "rgb");
    EXPECT_EQ(image->pixels, expected);
  }
}

TEST(BmpDecoder, TwoBitColourTable) {
  // No outside reader decodes 2-bit tables; the generator wrote the pixels.
  auto image = image_codec::decode_bmp(fixture("bmp/pal2.bmp"), {});
  ASSERT_TRUE(image) << image.error();
  // Seven 2-bit pixels fill 14 bits, so a row ends inside its second byte and is then padded to
  // four bytes; a decoder that ignored either would shift the rows that follow.
  EXPECT_EQ(image->width, 7u);
  EXPECT_EQ(image->pixels, fixture("bmp/pal2.rgb"));
}

// The sign of the stored height gives the row order: positive means the last row comes first in
// the file. Decoded pixels start at the top row in both cases.
TEST(BmpDecoder, BottomUpAndTopDownDecodeAlike) {
  auto bottom_up = image_codec::decode_bmp(fixture("bmp/rgb24.bmp"), {});
  auto top_down = image_codec::decode_bmp(fixture("bmp/rgb24_topdown.bmp"), {});
  ASSERT_TRUE(bottom_up && top_down);
  EXPECT_EQ(bottom_up->pixels, top_down->pixels);
}

TEST(BmpDecoder, RefusedHeaders) {
  // The information header follows the 14-byte file header. From its start, the width is at 4, the
  // height at 8, the planes at 12, the bit count at 14, the compression at 16, the number of
  // colours at 32 and the first colour mask at 40. The pixel data offset is in the file header, at
  // byte 10.
  constexpr std::size_t kInfo = 14;
  struct Case {
    const char* what;
    const char* file;
    void (*patch)(Bytes&);
    const char* error;
  };
  // Some values aim at integer limits. Width -7 is stored as 0xFFFFFFF9, height -2147483648 has no
  // positive 32-bit counterpart, and 0x40000000 colours of four bytes make 2^32, which is 0 in
  // 32-bit arithmetic and would then seem to fit. Mask 0x0000F00F has two separate runs of ones,
  // bits 0 to 3 and 12 to 15, where a channel must be one run.
  const Case cases[] = {
      {"width 0", "bmp/rgb24.bmp", [](Bytes& b) { put32(b, kInfo + 4, 0); }, "width must be 1 to 65535"},
      {"width 65536", "bmp/rgb24.bmp", [](Bytes& b) { put32(b, kInfo + 4, 65536); }, "width must be 1 to 65535"},
      {"negative width", "bmp/rgb24.bmp", [](Bytes& b) { put32(b, kInfo + 4, static_cast<std::uint32_t>(-7)); },
       "width must be 1 to 65535"},
      {"height 0", "bmp/rgb24.bmp", [](Bytes& b) { put32(b, kInfo + 8, 0); }, "invalid height"},
      {"height -2147483648", "bmp/rgb24.bmp", [](Bytes& b) { put32(b, kInfo + 8, 0x80000000u); }, "invalid height"},
      {"height 65536", "bmp/rgb24.bmp", [](Bytes& b) { put32(b, kInfo + 8, 65536); }, "invalid height"},
      {"two planes", "bmp/rgb24.bmp", [](Bytes& b) { put16(b, kInfo + 12, 2); }, "the plane count must be 1"},
      {"JPEG compression", "bmp/rgb24.bmp", [](Bytes& b) { put32(b, kInfo + 16, 4); }, "unsupported compression 4"},
      {"PNG compression", "bmp/rgb24.bmp", [](Bytes& b) { put32(b, kInfo + 16, 5); }, "unsupported compression 5"},
      {"CMYK compression", "bmp/rgb24.bmp", [](Bytes& b) { put32(b, kInfo + 16, 11); }, "unsupported compression 11"},
      {"alpha bit fields", "bmp/rgb32.bmp", [](Bytes& b) { put32(b, kInfo + 16, 6); }, "unsupported compression 6"},
      {"RLE8 top-down", "bmp/rle8.bmp", [](Bytes& b) { put32(b, kInfo + 8, static_cast<std::uint32_t>(-5)); },
       "RLE compression needs bottom-up rows"},
      {"RLE4 at 8 bits", "bmp/rle8.bmp", [](Bytes& b) { put32(b, kInfo + 16, 2); },
       "bit count does not match RLE compression"},
      {"bit fields at 24 bits", "bmp/rgb24.bmp", [](Bytes& b) { put32(b, kInfo + 16, 3); },
       "bit fields need 16 or 32 bits"},
      {"3 bits", "bmp/pal4.bmp", [](Bytes& b) { put16(b, kInfo + 14, 3); }, "unsupported bit count 3"},
      {"core header", "bmp/rgb24.bmp", [](Bytes& b) { put32(b, kInfo, 12); },
       "unsupported information header of 12 bytes"},
      {"V4 header size 56", "bmp/v5_alpha.bmp", [](Bytes& b) { put32(b, kInfo, 56); },
       "unsupported information header of 56 bytes"},
      {"split masks", "bmp/bitfields32.bmp", [](Bytes& b) { put32(b, kInfo + 40, 0x0000F00F); },
       "invalid colour masks"},
      {"colour table of 0x40000000", "bmp/pal8.bmp", [](Bytes& b) { put32(b, kInfo + 32, 0x40000000); },
       "colour table past the end of the file"},
      {"pixel offset past the end", "bmp/rgb24.bmp", [](Bytes& b) { put32(b, 10, 0xFFFFFFF0u); },
       "invalid pixel data offset"},
      {"pixel offset inside the header", "bmp/rgb24.bmp", [](Bytes& b) { put32(b, 10, 20); },
       "invalid pixel data offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = fixture(c.file);
    // Each patch works on a fresh copy of its fixture, so one case cannot affect the next, and the
    // fields it leaves alone stay valid; the expected message can then come only from the patched
    // field.
    c.patch(bytes);
    const std::string expected = std::string("BMP decoding failed: ") + c.error;
    auto header = image_codec::read_bmp_header(bytes, {});
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error(), expected);
    auto image = image_codec::decode_bmp(bytes, {});
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), expected);
  }
}

TEST(BmpDecoder, LargestAcceptedSidesAndTopDownMagnitude) {
  Bytes bytes = fixture("bmp/rgb24.bmp");
  put32(bytes, 14 + 4, 65535);
  put32(bytes, 14 + 8, 65535);
  auto header = image_codec::read_bmp_header(bytes, {});
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->width, 65535u);
  // Header fine, but 65535 × 65535 × 3 bytes exceed the limit before any pixel is read.
  auto image = image_codec::decode_bmp(bytes, {});
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "Image of 65535x65535 pixels needs more memory than the decoder's limit of 536870912 bytes");

  // A positive height stops at 65535, but a negative one is accepted down to -2147483647 and
  // reported as its magnitude. The header result alone is checked here, as no memory is needed for
  // it.
  put32(bytes, 14 + 8, static_cast<std::uint32_t>(-2147483647));
  header = image_codec::read_bmp_header(bytes, {});
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->height, 2147483647u);
}

TEST(BmpDecoder, TruncatedFilesFailWithoutCrashing) {
  for (const Kind& kind : kKinds) {
    const Bytes whole = fixture(kind.file);
    // Only the name tells the run-length fixtures apart. They are still decoded at each length,
    // but without a claim about the result.
    const bool run_length = std::string_view(kind.file).find("rle") != std::string_view::npos;
    for (std::size_t length = 0; length < whole.size(); ++length) {
      const Bytes part(whole.begin(), whole.begin() + length);
      auto image = image_codec::decode_bmp(part, {});
      // Run-length data may end early and leave rows in the first colour.
      if (!run_length) {
        EXPECT_FALSE(image) << kind.file << " cut at " << length;
      }
    }
  }
}

TEST(BmpDecoder, RunLengthPixelsOutsideTheRowsAreDropped) {
  Bytes bytes = fixture("bmp/rle8.bmp");
  // The low two bytes of the pixel data offset are enough, as the fixture's header and colour
  // table take far less than 65536 bytes.
  const std::size_t offset = bytes[10] | bytes[11] << 8;
  // Long runs and deltas that point far past the picture.
  const std::uint8_t data[] = {255, 1, 0, 2, 255, 255, 200, 3, 0, 0, 0, 255, 7, 7, 7, 7, 0, 1};
  // Cutting at the pixel data offset keeps the header and colour table, so only the stream
  // changes. It asks for a run of 255 in a row of 7, moves 255 right and 255 up, runs 200 more,
  // and then announces 255 literal pixels with six bytes left.
  bytes.resize(offset);
  bytes.insert(bytes.end(), std::begin(data), std::end(data));
  auto image = image_codec::decode_bmp(bytes, {});
  ASSERT_TRUE(image) << image.error();
  // The size follows from the header alone, 7 × 5 pixels of three bytes, or 105 bytes, whatever
  // the runs claim.
  EXPECT_EQ(image->pixels.size(), 7u * 5u * 3u);
}

// Width 5 makes row padding matter: an RGB row has 15 bytes and needs one more, a grey row has 5
// and needs three. As 37 is odd, the pattern repeats only after 256 bytes (11, 48, 85 and so on),
// so swapped channels or rows show up.
DecodedImage sample_image(ColorType type, std::uint8_t depth) {
  DecodedImage image = image_codec::make_image(5, 3, type, depth);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return image;
}

TEST(BmpEncoder, RoundTripsEveryLayout) {
  struct Case {
    ColorType type;
    std::uint8_t depth;
    ColorType decoded;
    std::uint16_t bits;
    std::uint32_t header;
  };
  // Alpha decides the layout: with it, 32 bits and the 124-byte header, without it, 24 bits and
  // the 40-byte one. Grey is written as 8-bit indexes into a colour table and so comes back as
  // RGB. 16-bit samples are reduced to 8.
  const Case cases[] = {
      {ColorType::Rgb, 8, ColorType::Rgb, 24, 40},       {ColorType::Rgba, 8, ColorType::Rgba, 32, 124},
      {ColorType::Grey, 8, ColorType::Rgb, 8, 40},       {ColorType::GreyAlpha, 8, ColorType::Rgba, 32, 124},
      {ColorType::Rgb, 16, ColorType::Rgb, 24, 40},      {ColorType::Rgba, 16, ColorType::Rgba, 32, 124},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << "/" << int{c.depth});
    const DecodedImage image = sample_image(c.type, c.depth);
    auto bmp = image_codec::encode_bmp(image);
    ASSERT_TRUE(bmp) << bmp.error();
    // The bit count is at 14 + 14 = 28. The header size starts at 14, and its low byte is enough
    // because 40 and 124 both fit in it.
    EXPECT_EQ((*bmp)[28] | (*bmp)[29] << 8, c.bits);
    EXPECT_EQ((*bmp)[14], c.header);
    auto back = image_codec::decode_bmp(*bmp, {});
    ASSERT_TRUE(back) << back.error();
    const DecodedImage expected =
        c.decoded == ColorType::Rgba ? image_codec::to_rgba8(image) : image_codec::to_rgb8(image);
    EXPECT_EQ(back->color_type, c.decoded);
    EXPECT_EQ(back->pixels, expected.pixels);
  }
}

TEST(BmpEncoder, ImageMagickReadsWhatIsWritten) {
  struct Case {
    ColorType type;
    const char* layout;
    const char* alpha;  // identify's %A
  };
  // RGBA through the V5 BITFIELDS header keeps its alpha; grey uses a grey colour table.
  const Case cases[] = {{ColorType::Rgba, "rgba", "True"}, {ColorType::Rgb, "rgb", "False"},
                        {ColorType::Grey, "gray", "False"}};
  codec_test::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    const DecodedImage image = sample_image(c.type, 8);
    auto bmp = image_codec::encode_bmp(image);
    ASSERT_TRUE(bmp) << bmp.error();
    const auto file = dir.write(std::string(c.layout) + ".bmp", *bmp);
    EXPECT_EQ(codec_test::identify(file, "%A"), c.alpha);
    // The layout names the same channels as the sample's own type, so the raw output can be
    // compared with the source pixels without conversion.
    EXPECT_EQ(codec_test::magick_pixels(file, c.layout), image.pixels);
  }
}

}  // namespace
