/*
 * Exercises PNG decoding and encoding, and the size limits that the PNG, JPEG, GIF and BMP
 * decoders share. Decoded fixtures are compared with ImageMagick's reading of the same file, while
 * encoder output is decoded again and also handed to external tools, so an error shared by encoder
 * and decoder still shows. Oversized inputs are small byte strings with large sizes in their
 * headers, built here or patched into fixtures. In the limit tests an AllocationWatch is created
 * just before the decode and read after it, which ties its figure to that call.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <cstring>

#include "allocation_watch.h"
#include "codec_support.h"
#include "image_codec/decode.h"
#include "image_codec/png.h"

namespace {

using codec_test::Bytes;
using codec_test::fixture;
using image_codec::ColorType;
using image_codec::DecodedImage;

// Appends v with its highest byte first, the order PNG uses for lengths, sizes and check values:
// 30000 is 0x7530 and becomes 00 00 75 30.
void append32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length field counts the data alone, while the CRC covers type and data together, so those
// two are joined in body first. Empty data still gives a valid chunk of 12 bytes.
void append_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  append32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  append32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A signature, an IHDR, an empty IDAT and an IEND: enough for a decoder to
// see the size.
Bytes png_header_only(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t color) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  append32(ihdr, width);
  append32(ihdr, height);
  // After the two sizes come depth and colour type, then compression, filter and interlace
  // methods, all 0. That makes the 13 bytes an IHDR must have.
  ihdr.insert(ihdr.end(), {depth, color, 0, 0, 0});
  append_chunk(out, "IHDR", ihdr);
  append_chunk(out, "IDAT", {});
  append_chunk(out, "IEND", {});
  return out;
}

// The index counts samples, not bytes, and must be below half of pixels.size(). memcpy reads the
// two bytes in host order without needing them aligned.
std::uint16_t sample16(const DecodedImage& image, std::size_t index) {
  std::uint16_t v;
  std::memcpy(&v, image.pixels.data() + 2 * index, 2);
  return v;
}

const char* magick_layout(ColorType type) {
  switch (type) {
    case ColorType::Grey: return "gray";
    case ColorType::GreyAlpha: return "graya";
    case ColorType::Rgb: return "rgb";
    case ColorType::Rgba: return "rgba";
  }
  // Reached only by a value outside the four enumerators.
  return "rgba";
}

TEST(PngDecoder, KeepsColourTypeAndDepth) {
  struct Case {
    const char* file;
    ColorType type;
    int depth;
  };
  // Type and depth describe the decoded picture, which need not match how the file stores it:
  // palette_trns.png must come out as Rgba. The same two values choose the layout and depth asked
  // of ImageMagick below.
  const Case cases[] = {
      {"png/grey8.png", ColorType::Grey, 8},           {"png/grey2.png", ColorType::Grey, 8},
      {"png/grey_alpha16.png", ColorType::GreyAlpha, 16}, {"png/rgb16.png", ColorType::Rgb, 16},
      {"png/rgba.png", ColorType::Rgba, 8},            {"png/interlaced.png", ColorType::Rgba, 8},
      {"png/palette_trns.png", ColorType::Rgba, 8},    {"orientation/orient_1.png", ColorType::Rgb, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto image = image_codec::decode_png(fixture(c.file), {});
    // A failed ASSERT leaves the whole test, so the remaining files are not tried. It has to come
    // before image is dereferenced.
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->color_type, c.type);
    EXPECT_EQ(image->depth, c.depth);
    // Sample for sample what ImageMagick reads, at the file's own depth.
    EXPECT_EQ(image->pixels,
              codec_test::magick_pixels(codec_test::fixture_path(c.file), magick_layout(c.type), c.depth));
  }
  // The 16-bit fixtures are not 8-bit samples widened.
  auto deep = image_codec::decode_png(fixture("png/rgb16.png"), {});
  ASSERT_TRUE(deep) << deep.error();
  bool low_bits = false;
  for (std::size_t i = 0; i < deep->pixels.size() / 2; ++i) {
    // An 8-bit sample widened by repeating it has two equal bytes, as 0xAB becomes 0xABAB. One
    // sample with unequal halves is enough to rule that out.
    low_bits |= (sample16(*deep, i) >> 8) != (sample16(*deep, i) & 0xFF);
  }
  EXPECT_TRUE(low_bits);
}

TEST(PngEncoder, FastAndDefaultGiveBackTheSamePixels) {
  const char* files[] = {"png/grey8.png", "png/grey_alpha16.png", "png/rgb16.png", "png/rgba.png",
                         "png/palette_trns.png"};
  codec_test::ScratchDir dir;
  for (const char* file : files) {
    auto image = image_codec::decode_png(fixture(file), {});
    ASSERT_TRUE(image) << image.error();
    for (auto compression : {image_codec::PngCompression::Fast, image_codec::PngCompression::Default}) {
      SCOPED_TRACE(testing::Message() << file << " " << static_cast<int>(compression));
      auto png = image_codec::encode_png(*image, compression);
      ASSERT_TRUE(png) << png.error();
      auto back = image_codec::decode_png(*png, {});
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(back->color_type, image->color_type);
      EXPECT_EQ(back->depth, image->depth);
      EXPECT_EQ(back->pixels, image->pixels);
      // Only the image chunks: no metadata of any kind.
      for (const auto& chunk : {"tEXt", "tIME", "gAMA", "iCCP", "sRGB", "pHYs", "eXIf"}) {
        // chunk + 4 ends the pattern before the string's terminating zero, which would otherwise
        // have to match too.
        EXPECT_EQ(std::search(png->begin(), png->end(), chunk, chunk + 4), png->end()) << chunk;
      }
      const auto written = dir.write("out.png", *png);
      // compare prints the count of differing pixels on standard error.
      os::SpawnOptions compare;
      compare.program = "compare";
      // AE counts the pixels that differ, and null: discards the difference picture that compare
      // would otherwise write.
      compare.args = {"-metric", "AE", codec_test::fixture_path(file).string(), written.string(), "null:"};
      compare.stderr_mode = os::Stdio::Pipe;
      auto ran = os::run_with_deadline(compare, std::chrono::seconds(30));
      ASSERT_TRUE(ran) << ran.error();
      EXPECT_EQ(ran->stderr_bytes, "0");
    }
  }
}

// The depth is read by identify rather than decode_png, so the check does not depend on this codec
// reading its own output.
TEST(PngEncoder, SixteenBitsAreWrittenAsSixteenBits) {
  auto image = image_codec::decode_png(fixture("png/rgb16.png"), {});
  ASSERT_TRUE(image) << image.error();
  auto png = image_codec::encode_png(*image, image_codec::PngCompression::Fast);
  ASSERT_TRUE(png) << png.error();
  codec_test::ScratchDir dir;
  EXPECT_EQ(codec_test::identify(dir.write("deep.png", *png), "%z"), "16");
}

// Compares sizes only, not time: Fast may not come out smaller than Default, and equal sizes pass.
TEST(PngEncoder, FastIsCheaperThanDefault) {
  DecodedImage image = image_codec::make_image(256, 256, ColorType::Rgb, 8);
  // Squares give a pattern that is neither flat nor random. The cast keeps the low byte: i = 200
  // gives 40000 >> 7 = 312, stored as 56.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>((i * i) >> 7);
  auto fast = image_codec::encode_png(image, image_codec::PngCompression::Fast);
  auto standard = image_codec::encode_png(image, image_codec::PngCompression::Default);
  ASSERT_TRUE(fast && standard);
  EXPECT_GE(fast->size(), standard->size());
}

TEST(PngEncoder, RefusesPicturesThatDoNotHoldTogether) {
  DecodedImage image = image_codec::make_image(4, 4, ColorType::Rgb, 8);
  // 4 x 4 RGB needs 48 bytes; this leaves 47, so the buffer no longer agrees with the sides.
  image.pixels.pop_back();
  EXPECT_FALSE(image_codec::encode_png(image, image_codec::PngCompression::Fast));
  EXPECT_FALSE(image_codec::encode_png(DecodedImage{}, image_codec::PngCompression::Fast));
}

TEST(DecodeLimits, HugePngIsRefusedBeforeAnyPixelBuffer) {
  // At four bytes per pixel this picture would take 3,600,000,000 bytes, far over the 536,870,912
  // allowed below.
  const Bytes huge = png_header_only(30000, 30000, 8, 6);
  auto header = image_codec::read_image_header(huge, image_codec::ImageFormat::Png);
  // The header can be read on its own, so the refusal below comes from the size and not from a
  // broken header.
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->width, 30000u);
  codec_test::AllocationWatch watch;
  auto image = image_codec::decode_image(huge, image_codec::ImageFormat::Png, {.max_bytes = 512u << 20});
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "Image of 30000x30000 pixels needs more memory than the decoder's limit of 536870912 bytes");
  // A bound of 1 MiB leaves room for working buffers but not for the pixels.
  EXPECT_LE(watch.largest(), 1u << 20);
}

TEST(DecodeLimits, EveryDecoderChecksBeforeAllocating) {
  // Headers patched to sizes far above a small limit.
  Bytes jpeg = fixture("jpeg/progressive.jpg");
  const std::uint8_t progressive_frame[] = {0xFF, 0xC2};
  const auto sof = std::search(jpeg.begin(), jpeg.end(), std::begin(progressive_frame), std::end(progressive_frame));
  ASSERT_NE(sof, jpeg.end());
  // After the two marker bytes come two of length and one of precision, so height starts at offset
  // 5 and width at 7, high byte first.
  sof[5] = 0x75, sof[6] = 0x30, sof[7] = 0x75, sof[8] = 0x30;  // 30000 × 30000
  Bytes gif = fixture("gif/transparent.gif");
  gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;  // screen 65535 × 65535
  Bytes bmp = fixture("bmp/rgb24.bmp");
  // Width starts at byte 18 and height at 22, each four bytes with the lowest first. Only the
  // lower two of each are changed.
  bmp[18] = bmp[19] = bmp[22] = bmp[23] = 0xFF;  // 65535 × 65535
  struct Case {
    image_codec::ImageFormat format;
    const Bytes* bytes;
  };
  const Case cases[] = {{image_codec::ImageFormat::Jpeg, &jpeg},
                        {image_codec::ImageFormat::Gif, &gif},
                        {image_codec::ImageFormat::Bmp, &bmp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    codec_test::AllocationWatch watch;
    auto image = image_codec::decode_image(*c.bytes, c.format, {.max_bytes = 256000000});
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().find("needs more memory than the decoder's limit of 256000000 bytes"), std::string::npos)
        << image.error();
    EXPECT_LE(watch.largest(), 1u << 20);
  }
}

TEST(DecodeLimits, SideLimitsApplyToTheHeader) {
  // 40000 x 1 RGB takes just 120,000 bytes, well under max_bytes, so only the side limit can
  // refuse it.
  const Bytes wide = png_header_only(40000, 1, 8, 2);
  const image_codec::DecodeLimits limits{.max_bytes = 201326592, .max_width = 32768, .max_height = 32768};
  auto header = image_codec::read_image_header(wide, image_codec::ImageFormat::Png, limits);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error(), "PNG decoding failed: Invalid IHDR data");
  Bytes bmp = fixture("bmp/rgb24.bmp");
  // Low byte first: 0x9C40 is 40000.
  bmp[22] = 0x40, bmp[23] = 0x9C;  // height 40000
  auto bmp_header = image_codec::read_image_header(bmp, image_codec::ImageFormat::Bmp, limits);
  ASSERT_FALSE(bmp_header);
  EXPECT_EQ(bmp_header.error(), "Image height 40000 exceeds the decoder's limit of 32768");
}

TEST(PngDecoder, MalformedFilesFail) {
  const Bytes whole = fixture("png/rgba.png");
  // An IEND chunk takes 12 bytes, so the longest part tried lacks the last byte before it. A file
  // missing IEND alone is not tried.
  for (std::size_t length = 0; length < whole.size() - 12; ++length) {  // everything up to IEND is needed
    const Bytes part(whole.begin(), whole.begin() + length);
    EXPECT_FALSE(image_codec::decode_png(part, {})) << length;
  }
  Bytes bad_crc = whole;
  // The signature takes 8 bytes, then length 4, type 4 and data 13, which puts the check value at
  // bytes 29 to 32.
  bad_crc[29] ^= 0xFF;  // IHDR's check value
  auto image = image_codec::decode_png(bad_crc, {});
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "PNG decoding failed: IHDR: CRC error");
  // A chunk that claims 4 GiB.
  Bytes long_chunk = png_header_only(2, 2, 8, 2);
  // 33 bytes keep the signature and the complete IHDR, so the false length is the first thing
  // wrong.
  long_chunk.resize(33);
  append32(long_chunk, 0xFFFFFFFFu);
  long_chunk.insert(long_chunk.end(), {'I', 'D', 'A', 'T', 1, 2, 3});
  EXPECT_FALSE(image_codec::decode_png(long_chunk, {}));
}

}  // namespace
