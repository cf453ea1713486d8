/*
 * Checks how a horizontal and vertical resolution in dots per inch is read from raw image bytes.
 * The EXIF blocks and PNG, JPEG, WebP and BMP images are built in memory, so a case can set or
 * damage single bytes. Metric densities are converted to inches and values outside 36 to 2400 are
 * dropped. Where a format offers two sources, the tests fix which one wins and when the other
 * steps in. Input that is cut short or points past its own end must give no value rather than a
 * wrong one.
 */
#include "native_runtime/image/pdf_pages/image_pdf_dpi.h"

#include <gtest/gtest.h>

#include "native_runtime/image/image_pdf_fixtures.h"

namespace native_runtime::image {
namespace {

using namespace image_pdf_test;
using image_codec::ImageFormat;

// With the flag false the x value is passed over, so 300 and 150 give 150 twice. An axis out of
// range takes the other's value: 20 becomes 150, and 5000 becomes 300.
TEST(ImagePdfDpi, NormalisePairFillsOneAxisFromTheOther) {
  EXPECT_EQ(normalise_dpi_pair(true, 300, 150), (DpiPair{300, 150}));
  EXPECT_EQ(normalise_dpi_pair(true, 20, 150), (DpiPair{150, 150}));
  EXPECT_EQ(normalise_dpi_pair(false, 300, 150), (DpiPair{150, 150}));
  EXPECT_EQ(normalise_dpi_pair(true, 300, 5000), (DpiPair{300, 300}));
  // Just outside both ends, so neither axis can lend its value; the next line shows that 36 and
  // 2400 themselves are accepted.
  EXPECT_EQ(normalise_dpi_pair(true, 35.9, 2400.1), std::nullopt);
  EXPECT_EQ(normalise_dpi_pair(true, 36, 2400), (DpiPair{36, 2400}));
}

TEST(ImagePdfDpi, ExifBlocks) {
  struct Case {
    const char* name;
    std::vector<ExifEntry> entries;
    std::optional<DpiPair> dpi;
  };
  // An entry is tag, type, count and value, with an optional denominator. Tags 282 and 283 are the
  // x and y resolution and 296 is the unit: 2 for inches, 3 for centimetres, where 100 x 2.54 =
  // 254.
  const std::vector<Case> cases = {
      {"only x, no unit: inches on both axes", {{282, 5, 1, 300}}, DpiPair{300, 300}},
      {"both with unit inch", {{282, 5, 1, 300}, {283, 5, 1, 150}, {296, 3, 1, 2}}, DpiPair{300, 150}},
      {"centimetres", {{282, 5, 1, 100}, {283, 5, 1, 100}, {296, 3, 1, 3}}, DpiPair{254, 254}},
      {"no unit of measure", {{282, 5, 1, 300}, {296, 3, 1, 1}}, std::nullopt},
      {"zero denominator skipped", {{282, 5, 1, 300, 0}, {283, 5, 1, 200}}, DpiPair{200, 200}},
      {"count other than one ignored", {{282, 5, 2, 300}}, std::nullopt},
      {"wrong type ignored", {{282, 4, 1, 300}}, std::nullopt},
      {"unusable x alone", {{282, 5, 1, 20}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_exif_dpi(exif_block(c.entries)), c.dpi) << c.name;
}

TEST(ImagePdfDpi, ExifBoundsComeFromTheBytes) {
  // The block is big-endian: bytes 4 to 7 hold the directory offset and bytes 8 and 9 the entry
  // count.
  Bytes block = exif_block({{282, 5, 1, 300}});
  // A directory offset far past the end, and one that wraps in 32 bits.
  for (std::uint32_t offset : {0x7FFFFFF0u, 0xFFFFFFFFu, static_cast<std::uint32_t>(block.size() - 1)}) {
    // The last offset points at the final byte, where the two-byte count no longer fits.
    Bytes bad = block;
    bad[4] = offset >> 24, bad[5] = offset >> 16, bad[6] = offset >> 8, bad[7] = offset;
    EXPECT_EQ(read_exif_dpi(bad), std::nullopt) << offset;
  }
  Bytes many = block;
  // At 12 bytes each, these would need 6156 bytes.
  many[8] = 0x02, many[9] = 0x01;  // 513 entries
  EXPECT_EQ(read_exif_dpi(many), std::nullopt);
  Bytes short_entries = block;
  short_entries[9] = 2;  // a second entry that is not there
  // Header, count, one entry and the next-directory offset make 26 bytes; two entries alone would
  // reach byte 34.
  short_entries.resize(8 + 2 + 12 + 4);
  EXPECT_EQ(read_exif_dpi(short_entries), std::nullopt);
  // A rational whose value bytes lie beyond the block.
  Bytes cut = block;
  cut.resize(cut.size() - 4);
  EXPECT_EQ(read_exif_dpi(cut), std::nullopt);
  // Seven bytes, one fewer than the header needs.
  EXPECT_EQ(read_exif_dpi(Bytes{'I', 'I', 42, 0, 8, 0, 0}), std::nullopt);
}

TEST(ImagePdfDpi, PngPhysWinsOverExif) {
  auto phys = rgba_png(2, 2, {0, 0, 0, 255}, {{"pHYs", phys_chunk(11811, 11811, 1)}});
  auto dpi = read_image_dpi(phys, ImageFormat::Png);
  ASSERT_TRUE(dpi);
  // Unit 1 means per metre, so 11811 x 0.0254 = 299.9994.
  EXPECT_DOUBLE_EQ(dpi->x, 11811 * 0.0254);
  EXPECT_DOUBLE_EQ(dpi->y, 11811 * 0.0254);
  // The EXIF chunk comes first here, so pHYs wins by rank and not by position.
  auto both = rgba_png(2, 2, {0, 0, 0, 255},
                       {{"eXIf", exif_block({{282, 5, 1, 96}})}, {"pHYs", phys_chunk(11811, 11811, 1)}});
  EXPECT_DOUBLE_EQ(read_image_dpi(both, ImageFormat::Png)->x, 11811 * 0.0254);
  auto no_unit = rgba_png(2, 2, {0, 0, 0, 255},
                          {{"pHYs", phys_chunk(11811, 11811, 0)}, {"eXIf", exif_block({{282, 5, 1, 96}})}});
  // Unit 0 gives only a pixel ratio, so EXIF is used, and its x value of 96 fills y as well.
  EXPECT_EQ(read_image_dpi(no_unit, ImageFormat::Png), (DpiPair{96, 96}));
}

TEST(ImagePdfDpi, JpegExifWinsOverJfif) {
  const auto exif300 = exif_segment(exif_block({{282, 5, 1, 300}, {283, 5, 1, 300}}));
  // JFIF stands first in the file, yet the EXIF value is taken.
  EXPECT_EQ(read_image_dpi(jpeg_with_segments({jfif_segment(1, 72, 72), exif300}), ImageFormat::Jpeg),
            (DpiPair{300, 300}));
  EXPECT_EQ(read_image_dpi(jpeg_with_segments({jfif_segment(1, 72, 72)}), ImageFormat::Jpeg), (DpiPair{72, 72}));
  EXPECT_EQ(read_image_dpi(jpeg_with_segments({jfif_segment(1, 20, 20)}), ImageFormat::Jpeg), std::nullopt);
  // Unit 2 is per centimetre: 100 x 2.54 = 254. Unit 0, below, is a mere ratio and gives nothing,
  // even with 300 in both fields.
  EXPECT_EQ(read_image_dpi(jpeg_with_segments({jfif_segment(2, 100, 100)}), ImageFormat::Jpeg),
            (DpiPair{254, 254}));
  EXPECT_EQ(read_image_dpi(jpeg_with_segments({jfif_segment(0, 300, 300)}), ImageFormat::Jpeg), std::nullopt);
  // A segment length running past the end stops the walk.
  Bytes cut = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 'J', 'F', 'I', 'F', 0};
  // The length field claims 65535 bytes in an array of 11.
  EXPECT_EQ(read_image_dpi(cut, ImageFormat::Jpeg), std::nullopt);
}

TEST(ImagePdfDpi, WebpExifChunk) {
  Bytes block = exif_block({{282, 5, 1, 200}, {283, 5, 1, 100}});
  // The VP8X chunk has one byte of payload and one of padding; the walk must step over both to
  // find the EXIF chunk.
  Bytes webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 1, 0, 0, 0, 0, 0};
  Bytes chunk = {'E', 'X', 'I', 'F'};
  // The six extra bytes are the Exif prefix that stands before the block in the chunk.
  const std::uint32_t size = static_cast<std::uint32_t>(block.size() + 6);
  chunk.insert(chunk.end(), {std::uint8_t(size), std::uint8_t(size >> 8), 0, 0, 'E', 'x', 'i', 'f', 0, 0});
  chunk.insert(chunk.end(), block.begin(), block.end());
  webp.insert(webp.end(), chunk.begin(), chunk.end());
  EXPECT_EQ(read_image_dpi(webp, ImageFormat::Webp), (DpiPair{200, 100}));
  // An odd-sized last chunk without its padding byte ends the walk.
  Bytes unpadded = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 1, 0, 0, 0, 0};
  EXPECT_EQ(read_image_dpi(unpadded, ImageFormat::Webp), std::nullopt);
}

TEST(ImagePdfDpi, BmpPelsPerMetre) {
  auto bmp = image_codec::encode_image(image_codec::make_image(2, 2, image_codec::ColorType::Rgb, 8), ImageFormat::Bmp);
  ASSERT_TRUE(bmp);
  const auto set = [&](std::uint32_t x, std::uint32_t y) {
    Bytes b = *bmp;
    // Offsets 38 and 42 hold the pixels per metre for x and y, low byte first. The rest of the
    // encoded header stays as it was.
    for (int i = 0; i < 4; ++i) b[38 + i] = std::uint8_t(x >> (8 * i)), b[42 + i] = std::uint8_t(y >> (8 * i));
    return read_image_dpi(b, ImageFormat::Bmp);
  };
  auto dpi = set(2835, 2835);
  ASSERT_TRUE(dpi);
  EXPECT_DOUBLE_EQ(dpi->x, 2835 * 0.0254);
  // A zero axis takes the other's value, 2835 x 0.0254 = 72.009; with both zero there is nothing
  // to take.
  EXPECT_EQ(set(2835, 0), (DpiPair{2835 * 0.0254, 2835 * 0.0254}));
  EXPECT_EQ(set(0, 0), std::nullopt);
}

}  // namespace
}  // namespace native_runtime::image
