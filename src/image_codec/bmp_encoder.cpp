/*
 * Builds a BMP file in memory from a decoded picture. The picture is first brought to 8 bits per
 * channel, and its colour type then picks one of three layouts: 8-bit with a grey palette, 24-bit,
 * or 32-bit with channel masks. Sizes are worked out before any byte is written, because the file
 * header stores the total size and the pixel offset. The headers, the palette and the padded rows
 * are then appended in file order to one growing vector.
 */
#include <cstring>
#include <limits>

#include "image_codec/bmp.h"

namespace image_codec {

namespace {

constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kV5HeaderSize = 124;
constexpr std::uint32_t kBitfields = 3;
constexpr std::uint32_t kSrgbColourSpace = 0x73524742;  // "sRGB"
constexpr std::uint32_t kIntentImages = 4;               // LCS_GM_IMAGES

// Low byte first, whatever the host's byte order: 0x0102 is appended as 02 01.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

base::Result<std::vector<std::uint8_t>> encode_bmp(const DecodedImage& image) {
  // The size check lets the row loop read by pointer without testing bounds for each pixel.
  if (image.width == 0 || image.height == 0 || image.pixels.size() != image.row_bytes() * image.height) {
    return base::fail("BMP encoding failed: invalid picture");
  }
  const DecodedImage picture = to_depth8(image);
  const bool grey = picture.color_type == ColorType::Grey;
  const bool alpha = has_alpha(picture.color_type);
  const unsigned bits = grey ? 8 : alpha ? 32 : 24;
  const std::uint32_t header_size = alpha ? kV5HeaderSize : kInfoHeaderSize;
  const std::uint64_t table_size = grey ? 256 * 4 : 0;
  // Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits are 72 bits, and (72 + 31) / 32
  // * 4 gives 12 bytes, 3 of them padding.
  const std::uint64_t stride = (std::uint64_t{picture.width} * bits + 31) / 32 * 4;
  // 14 is the file header, so pixels start at 1078 for grey, 54 for 24-bit and 138 with alpha.
  const std::uint64_t pixel_offset = 14 + header_size + table_size;
  const std::uint64_t pixel_bytes = stride * picture.height;
  const std::uint64_t file_size = pixel_offset + pixel_bytes;
  // Must come before the reserve and the narrowing casts below: width and height are signed 32-bit
  // fields in the file, and the file size is an unsigned 32-bit one.
  if (picture.width > std::numeric_limits<std::int32_t>::max() ||
      picture.height > std::numeric_limits<std::int32_t>::max() ||
      file_size > std::numeric_limits<std::uint32_t>::max()) {
    return base::fail("BMP encoding failed: the picture is too large for a BMP file");
  }

  std::vector<std::uint8_t> out;
  out.reserve(file_size);
  out.push_back('B');
  out.push_back('M');
  put32(out, static_cast<std::uint32_t>(file_size));
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(pixel_offset));

  put32(out, header_size);
  put32(out, picture.width);
  put32(out, picture.height);  // positive: bottom-up rows
  put16(out, 1);
  put16(out, static_cast<std::uint16_t>(bits));
  put32(out, alpha ? kBitfields : 0);
  put32(out, static_cast<std::uint32_t>(pixel_bytes));
  put32(out, 0);  // no resolution recorded
  put32(out, 0);
  put32(out, grey ? 256 : 0);
  put32(out, 0);
  if (alpha) {
    // Masks for red, green, blue and alpha, in that order. Read as a little-endian word they match
    // the B, G, R, A bytes the row loop stores.
    put32(out, 0x00FF0000);
    put32(out, 0x0000FF00);
    put32(out, 0x000000FF);
    put32(out, 0xFF000000);
    put32(out, kSrgbColourSpace);
    out.resize(out.size() + 36 + 12, 0);  // end points and gamma, unused with sRGB
    put32(out, kIntentImages);
    put32(out, 0);  // no profile
    put32(out, 0);
    put32(out, 0);
  }
  if (grey) {
    for (unsigned i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      out.insert(out.end(), {v, v, v, 0});
    }
  }

  const unsigned channels = picture.channels();
  // Reused for each row. The loop writes only pixel bytes, so the padding at the end keeps its
  // initial zeros.
  std::vector<std::uint8_t> row(stride, 0);
  for (std::uint32_t r = 0; r < picture.height; ++r) {
    // Output starts with the bottom row: with height 3, r = 0 reads source row 2. The cast keeps
    // the product from wrapping at 32 bits.
    const std::uint8_t* in = picture.pixels.data() + static_cast<std::size_t>(picture.height - 1 - r) * picture.row_bytes();
    for (std::uint32_t x = 0; x < picture.width; ++x, in += channels) {
      if (grey) {
        row[x] = in[0];
        continue;
      }
      const bool grey_alpha = picture.color_type == ColorType::GreyAlpha;
      const std::uint8_t red = in[0];
      const std::uint8_t green = grey_alpha ? in[0] : in[1];
      const std::uint8_t blue = grey_alpha ? in[0] : in[2];
      std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * (bits / 8);
      p[0] = blue;
      p[1] = green;
      p[2] = red;
      // Alpha is the last channel: in[1] for grey with alpha, in[3] for RGBA.
      if (alpha) p[3] = in[channels - 1];
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace image_codec
