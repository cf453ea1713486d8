/*
 * Builds small TIFF blocks and PNG, JPEG and WebP byte streams by hand and checks what the EXIF
 * code makes of them. The first test reads an orientation from a block and expects Normal for
 * anything malformed; the next looks at the parsed directory itself. The container tests then
 * check how a block is found inside each file format. The formats differ on a length that runs
 * past the end: a JPEG segment is cut to the bytes present, while a PNG or WebP chunk is not used.
 */
#include <gtest/gtest.h>

#include "codec_support.h"
#include "image_codec/containers.h"
#include "image_codec/exif.h"

namespace {

using codec_test::Bytes;
using image_codec::Orientation;

void put16(Bytes& out, std::uint16_t v, bool big) {
  if (big) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  } else {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
}
// The half that comes first depends on the byte order, and the cast drops the other half.
// 0x00010002 becomes 00 01 00 02 in big-endian order and 02 00 01 00 in little-endian order.
void put32(Bytes& out, std::uint32_t v, bool big) {
  put16(out, static_cast<std::uint16_t>(big ? v >> 16 : v), big);
  put16(out, static_cast<std::uint16_t>(big ? v : v >> 16), big);
}

struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count, value;
};

// A TIFF header and one directory holding `entries`; `count` overrides the
// stored entry count and `offset` the first directory's offset.
Bytes tiff_block(bool big, const std::vector<Entry>& entries, std::optional<std::uint16_t> count = {},
                 std::uint32_t offset = 8) {
  // The block takes 8 bytes of header, 2 for the count, 12 for each entry and 4 for the next
  // directory's offset, so 26 bytes with one entry. The directory is written at byte 8 whatever
  // offset is stored.
  Bytes out;
  out.push_back(big ? 'M' : 'I');
  out.push_back(big ? 'M' : 'I');
  put16(out, 42, big);
  put32(out, offset, big);
  put16(out, count.value_or(static_cast<std::uint16_t>(entries.size())), big);
  for (const Entry& e : entries) {
    put16(out, e.tag, big);
    put16(out, e.type, big);
    put32(out, e.count, big);
    // A single SHORT sits in the first two bytes of the four-byte value field. Written as a 32-bit
    // number in big-endian order, 6 would land in the last two and be read as 0.
    if (e.type == 3 && e.count == 1) {
      put16(out, static_cast<std::uint16_t>(e.value), big);
      put16(out, 0, big);
    } else {
      put32(out, e.value, big);
    }
  }
  put32(out, 0, big);
  return out;
}

TEST(ExifWalker, OrientationFromTheFirstDirectory) {
  const Entry rotate{274, 3, 1, 6};
  const Entry other{256, 4, 1, 640};
  struct Case {
    const char* what;
    Bytes block;
    Orientation expected;
  };
  // The orientation goes last, so the 512-entry block passes only if the walk reaches its final
  // entry, and one entry more must leave it unread.
  std::vector<Entry> many(512, other);
  many.back() = rotate;
  std::vector<Entry> too_many(513, other);
  too_many.back() = rotate;
  // A count that does not fit voids the whole directory: with count 3 the entries would end at 10
  // + 36 = 46 in a block of 26 bytes, and the valid first entry is not used either. Offset 25
  // leaves one byte for a two-byte count. Orientations run from 1 to 8, so 0 and 9 are refused.
  const Case cases[] = {
      {"little-endian", tiff_block(false, {other, rotate}), Orientation::Rotate90},
      {"big-endian", tiff_block(true, {rotate}), Orientation::Rotate90},
      {"512 entries", tiff_block(false, many), Orientation::Rotate90},
      {"513 entries", tiff_block(false, too_many), Orientation::Normal},
      {"count 0xFFFF", tiff_block(false, {rotate}, 0xFFFF), Orientation::Normal},
      {"count past the end", tiff_block(false, {rotate}, 3), Orientation::Normal},
      {"directory past the end", tiff_block(false, {rotate}, {}, 0xFFFFFFF0u), Orientation::Normal},
      {"directory at the last byte", tiff_block(false, {rotate}, {}, 25), Orientation::Normal},
      {"value out of range", tiff_block(false, {{274, 3, 1, 9}}), Orientation::Normal},
      {"value 0", tiff_block(false, {{274, 3, 1, 0}}), Orientation::Normal},
      {"two values", tiff_block(false, {{274, 3, 2, 6}}), Orientation::Normal},
      {"as a LONG", tiff_block(false, {{274, 4, 1, 6}}), Orientation::Normal},
      {"not 42", [&] { Bytes b = tiff_block(false, std::vector<Entry>{rotate}); b[2] = 43; return b; }(), Orientation::Normal},
      {"no byte order", [&] { Bytes b = tiff_block(false, std::vector<Entry>{rotate}); b[0] = 'X'; return b; }(), Orientation::Normal},
      {"header only", Bytes{'I', 'I', 42, 0, 8, 0, 0}, Orientation::Normal},
      {"empty", Bytes{}, Orientation::Normal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image_codec::exif_orientation(c.block), c.expected) << c.what;
  }
}

TEST(ExifWalker, ValuesOutsideTheBlockAreLeftEmpty) {
  // A RATIONAL whose offset points past the end, and one with 0x40000000 values.
  const Bytes block = tiff_block(false, {{282, 5, 1, 0xFFFFFFF0u}, {283, 5, 0x40000000, 8}, {296, 3, 1, 2}});
  const auto directory = image_codec::read_first_tiff_directory(block);
  ASSERT_TRUE(directory);
  ASSERT_EQ(directory->entries.size(), 3u);
  // Entries with unusable values stay in the list, so the later entry 296 is still found. A
  // RATIONAL takes 8 bytes, and 0x40000000 of them make 2^33, which is 0 in 32-bit arithmetic and
  // would seem to fit.
  EXPECT_TRUE(directory->entries[0].value.empty());
  EXPECT_TRUE(directory->entries[1].value.empty());
  EXPECT_EQ(directory->single_short(296), 2);
}

Bytes png_signature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}; }

TEST(ContainerWalkers, PngChunksStopAtImageDataAndAtChunksThatDoNotFit) {
  Bytes png = png_signature();
  // The stored length and the number of data bytes are given separately, so they can disagree. The
  // 4 extra bytes stand where the checksum goes; they are zero, so the walker must accept chunks
  // without verifying it.
  auto chunk = [&](std::string_view type, std::uint32_t length, std::size_t data) {
    put32(png, length, true);
    png.insert(png.end(), type.begin(), type.end());
    png.resize(png.size() + data + 4, 0);
  };
  chunk("IHDR", 13, 13);
  chunk("eXIf", 4, 4);
  chunk("IDAT", 2, 2);
  chunk("tEXt", 1, 1);
  const auto chunks = image_codec::png_chunks_before_image_data(png);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].type, "eXIf");
  EXPECT_EQ(chunks[1].data.size(), 4u);

  Bytes huge = png_signature();
  put32(huge, 0xFFFFFFFFu, true);
  huge.insert(huge.end(), {'e', 'X', 'I', 'f', 1, 2, 3});
  EXPECT_TRUE(image_codec::png_chunks_before_image_data(huge).empty());
  EXPECT_FALSE(image_codec::find_exif_block(huge, image_codec::ImageFormat::Png));
}

TEST(ContainerWalkers, JpegSegmentsAreCutAtTheEndAndCounted) {
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xFF, 0xD0, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I'};
  const auto segments = image_codec::jpeg_segments_before_scan(jpeg);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].marker, 0xD0);  // fill bytes skipped, stands alone
  EXPECT_EQ(segments[1].marker, 0xE1);
  EXPECT_EQ(segments[1].data.size(), 8u);  // the length claims 0xFFFF
  const auto block = image_codec::find_exif_block(jpeg, image_codec::ImageFormat::Jpeg);
  ASSERT_TRUE(block);
  // The 8 bytes of data lose the 6-byte "Exif" prefix with its two zeros, which leaves "II".
  EXPECT_EQ(block->size(), 2u);

  // A length below 2 ends the walk.
  EXPECT_TRUE(image_codec::jpeg_segments_before_scan(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}).empty());

  // The walk gives up after 4096 segments.
  Bytes many = {0xFF, 0xD8};
  // A segment's length includes its own two bytes, so 2 means an empty segment and anything less
  // is invalid.
  for (int i = 0; i < 4096; ++i) many.insert(many.end(), {0xFF, 0xE2, 0x00, 0x02});
  // This segment is well formed: 0x10 is 2 + 6 + 8 bytes. It is the 4097th, so only the limit
  // keeps its EXIF block from being found.
  many.insert(many.end(), {0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8});
  EXPECT_EQ(image_codec::jpeg_segments_before_scan(many).size(), 4096u);
  EXPECT_FALSE(image_codec::find_exif_block(many, image_codec::ImageFormat::Jpeg));
}

TEST(ContainerWalkers, WebpChunksArePaddedAndChecked) {
  // The RIFF size stays 0 and the block is still found, so the walk goes by the bytes present.
  Bytes webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  webp.insert(webp.end(), {'V', 'P', '8', 'X', 3, 0, 0, 0, 1, 2, 3, 0});  // odd size, padded
  webp.insert(webp.end(), {'E', 'X', 'I', 'F', 8, 0, 0, 0, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I'});
  const auto block = image_codec::find_exif_block(webp, image_codec::ImageFormat::Webp);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->size(), 2u);
  // The chunk starts at 12 + 8 + 3 + 1 = 24, counting the padding byte, and its size follows the
  // four-letter name, at 28.
  webp[28] = 0xFF;  // the EXIF chunk now runs past the end
  EXPECT_FALSE(image_codec::find_exif_block(webp, image_codec::ImageFormat::Webp));
}

}  // namespace
