/*
 * Decodes BMP files in two stages. First the header, masks and colour table are checked and
 * gathered into a Layout; then either the plain row reader or the run-length reader fills an image
 * from it. Reading only the header uses the same first stage, so both entry points refuse the same
 * malformed headers. The pixel readers rely on the checks of the first stage, and the image is
 * allocated only after the limits have been asked.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>

#include "image_codec/bmp.h"

namespace image_codec {

namespace {

constexpr std::uint64_t kFileHeaderSize = 14;
constexpr std::uint32_t kMaxWidth = 65535;
constexpr std::int32_t kMaxBottomUpHeight = 65535;

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3 };

// Neither this nor le32 checks its range; callers must have made sure that the bytes exist.
std::uint16_t le16(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

std::unexpected<std::string> refuse(std::string_view why) { return base::fail(fmt::format("BMP decoding failed: {}", why)); }

// One channel of a BI_BITFIELDS or 16/32-bit pixel, scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  unsigned bits = 0;

  std::uint8_t read(std::uint32_t pixel) const {
    // An absent mask reads as 0.
    if (bits == 0) return 0;
    const std::uint32_t value = (pixel & mask) >> shift;
    // Wide fields keep their top eight bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    // Short fields repeat their bits downwards: 5 bits abcde become abcdeabc.
    std::uint32_t out = 0;
    // For 5 bits the shifts are 3 and -2: 22 gives 176 | 5 = 181, and 31 gives 255, so full
    // intensity stays full.
    for (int shift = 8 - static_cast<int>(bits); shift > -static_cast<int>(bits); shift -= static_cast<int>(bits)) {
      out |= shift >= 0 ? value << shift : value >> -shift;
    }
    return static_cast<std::uint8_t>(out);
  }
};

std::optional<Channel> make_channel(std::uint32_t mask, unsigned pixel_bits) {
  Channel channel;
  channel.mask = mask;
  if (mask == 0) return channel;
  // The mask must fit in the pixel. The test for 32 comes first because shifting a 32-bit value by
  // 32 is undefined.
  if (pixel_bits < 32 && mask >> pixel_bits != 0) return std::nullopt;
  // Mask 0x03E0 gives shift 5 and 5 bits, and its span 10 - 5 matches. Mask 0x0F0F has 8 bits over
  // a span of 12 and is refused.
  channel.shift = static_cast<unsigned>(std::countr_zero(mask));
  channel.bits = static_cast<unsigned>(std::popcount(mask));
  // Only one run of bits makes a channel.
  if (channel.bits != 32 - std::countl_zero(mask) - channel.shift) return std::nullopt;
  return channel;
}

struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  unsigned bits = 0;
  std::uint32_t compression = 0;
  std::uint64_t pixel_offset = 0;
  std::vector<std::array<std::uint8_t, 3>> palette;  // RGB
  // Used for 16 and 32 bits per pixel only; other depths leave them empty.
  std::array<Channel, 4> channels{};                   // red, green, blue, alpha
  bool alpha = false;
};

base::Result<Layout> read_layout(std::span<const std::uint8_t> bytes) {
  // The four extra bytes are the information header's size field, read next.
  if (bytes.size() < kFileHeaderSize + 4 || bytes[0] != 'B' || bytes[1] != 'M') return refuse("truncated header");
  const std::uint32_t header_size = le32(bytes, kFileHeaderSize);
  if (header_size != 40 && header_size != 108 && header_size != 124) {
    return refuse(fmt::format("unsupported information header of {} bytes", header_size));
  }
  // Once this holds, the fixed fields read below lie inside the file, since even the smallest
  // header reaches past them.
  if (kFileHeaderSize + header_size > bytes.size()) return refuse("truncated header");
  const std::uint64_t h = kFileHeaderSize;
  Layout layout;
  const auto width = static_cast<std::int32_t>(le32(bytes, h + 4));
  const auto height = static_cast<std::int32_t>(le32(bytes, h + 8));
  const std::uint16_t planes = le16(bytes, h + 12);
  layout.bits = le16(bytes, h + 14);
  layout.compression = le32(bytes, h + 16);
  const std::uint32_t colours_used = le32(bytes, h + 32);

  if (width < 1 || static_cast<std::uint32_t>(width) > kMaxWidth) return refuse("width must be 1 to 65535");
  // INT_MIN has no positive counterpart in 32 bits, so it must be refused before the negation
  // below.
  if (height == 0 || height == INT_MIN || height > kMaxBottomUpHeight) return refuse("invalid height");
  if (planes != 1) return refuse("the plane count must be 1");
  layout.width = static_cast<std::uint32_t>(width);
  layout.top_down = height < 0;
  layout.height = static_cast<std::uint32_t>(height < 0 ? -height : height);

  const unsigned bits = layout.bits;
  switch (layout.compression) {
    case kRgb:
      if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return refuse(fmt::format("unsupported bit count {}", bits));
      }
      break;
    case kRle8:
    case kRle4:
      if (bits != (layout.compression == kRle8 ? 8u : 4u)) return refuse("bit count does not match RLE compression");
      if (layout.top_down) return refuse("RLE compression needs bottom-up rows");
      break;
    case kBitfields:
      if (bits != 16 && bits != 32) return refuse("bit fields need 16 or 32 bits");
      break;
    default: return refuse(fmt::format("unsupported compression {}", layout.compression));
  }

  // Masks: BI_BITFIELDS after a 40-byte header, inside the larger ones.
  std::uint64_t table_at = h + header_size;
  std::array<std::uint32_t, 4> masks{};
  if (layout.compression == kBitfields) {
    // Both layouts put the masks at this offset: right behind a 40-byte header, or inside a larger
    // one. Only in the first case do they push the colour table back by 12 bytes.
    std::uint64_t masks_at = h + 40;
    if (header_size == 40) {
      if (table_at + 12 > bytes.size()) return refuse("truncated colour masks");
      table_at += 12;
    }
    for (int i = 0; i < 3; ++i) masks[i] = le32(bytes, masks_at + 4 * i);
    if (header_size >= 108) masks[3] = le32(bytes, masks_at + 12);
  } else if (bits == 16) {
    // The default 16-bit layout leaves the top bit unused: 0x7FFF is white, with each channel at
    // 31.
    masks = {0x7C00, 0x03E0, 0x001F, 0};
  } else if (bits == 32) {
    // No alpha mask here, so the fourth byte of a plain 32-bit pixel is ignored.
    masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  }
  for (int i = 0; i < 4; ++i) {
    auto channel = make_channel(masks[i], bits);
    if (!channel) return refuse("invalid colour masks");
    layout.channels[i] = *channel;
  }
  layout.alpha = layout.compression == kBitfields && masks[3] != 0;

  // The colour table as declared must lie inside the file; a palette picture
  // uses at most 2^bits of it.
  const std::uint64_t declared = colours_used != 0 ? colours_used : (bits <= 8 ? 1u << bits : 0u);
  // 8 bits with no declared count means 256 entries, or 1024 bytes. The 64-bit sum cannot wrap,
  // however large the declared count is.
  if (table_at + 4 * declared > bytes.size()) return refuse("colour table past the end of the file");
  if (bits <= 8) {
    // With 300 entries declared at 8 bits, all 300 must lie in the file but only 256 are kept.
    const std::uint64_t entries = std::min<std::uint64_t>(declared, 1u << bits);
    layout.palette.resize(entries);
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint64_t at = table_at + 4 * i;
      // Entries are stored as blue, green, red and a fourth byte that is skipped.
      layout.palette[i] = {bytes[at + 2], bytes[at + 1], bytes[at]};
    }
  }

  layout.pixel_offset = le32(bytes, 10);
  if (layout.pixel_offset < h + header_size || layout.pixel_offset > bytes.size()) {
    return refuse("invalid pixel data offset");
  }
  return layout;
}

// A pixel may name an index past a short table; it becomes black instead of reading outside the
// palette.
std::array<std::uint8_t, 3> palette_colour(const Layout& layout, unsigned index) {
  return index < layout.palette.size() ? layout.palette[index] : std::array<std::uint8_t, 3>{0, 0, 0};
}

base::Status read_rows(std::span<const std::uint8_t> bytes, const Layout& layout, DecodedImage& image) {
  // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so
  // 12 bytes.
  const std::uint64_t stride = (std::uint64_t{layout.width} * layout.bits + 31) / 32 * 4;
  // This one check covers every row access below, as no row reads past its stride.
  if (layout.pixel_offset + stride * layout.height > bytes.size()) return refuse("pixel data past the end of the file");
  const unsigned channels = image.channels();
  for (std::uint32_t r = 0; r < layout.height; ++r) {
    const std::uint8_t* row = bytes.data() + layout.pixel_offset + r * stride;
    // The output is top-down, so the first stored row of a bottom-up file lands on the last line.
    const std::uint32_t y = layout.top_down ? r : layout.height - 1 - r;
    std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * image.row_bytes();
    for (std::uint32_t x = 0; x < layout.width; ++x, out += channels) {
      if (layout.bits <= 8) {
        const std::uint64_t bit = std::uint64_t{x} * layout.bits;
        // The leftmost pixel sits in the highest bits. At 2 bits, x = 5 starts at bit 10: byte 1,
        // shift 8 - 2 - 2 = 4.
        const unsigned shift = 8 - layout.bits - bit % 8;
        const unsigned index = (row[bit / 8] >> shift) & ((1u << layout.bits) - 1);
        const auto colour = palette_colour(layout, index);
        std::memcpy(out, colour.data(), 3);
        continue;
      }
      if (layout.bits == 24) {
        out[0] = row[3 * x + 2];
        out[1] = row[3 * x + 1];
        out[2] = row[3 * x];
        continue;
      }
      const std::uint32_t pixel = layout.bits == 16 ? le16(bytes, row - bytes.data() + 2 * x)
                                                    : le32(bytes, row - bytes.data() + 4 * x);
      // For RGB output `channels` is 3, so the alpha channel is not read.
      for (unsigned c = 0; c < channels; ++c) out[c] = layout.channels[c].read(pixel);
    }
  }
  return base::ok();
}

// Run-length data: rows bottom-up; pixels the data never reaches keep the
// first palette colour. Decoding ends at the end-of-bitmap code, past the last
// row, or where the data ends.
void read_rle(std::span<const std::uint8_t> bytes, const Layout& layout, DecodedImage& image) {
  const auto background = palette_colour(layout, 0);
  // Steps by three bytes, which holds because run-length pictures have no alpha and are made as
  // RGB.
  for (std::size_t i = 0; i < image.pixels.size(); i += 3) std::memcpy(&image.pixels[i], background.data(), 3);
  const bool four = layout.compression == kRle4;
  std::uint64_t at = layout.pixel_offset;
  std::uint64_t x = 0;
  std::uint64_t row = 0;
  // Writes only inside the picture but moves x on regardless, so data running past a row's end is
  // consumed without spilling into the next row.
  auto put = [&](unsigned index) {
    if (x < layout.width && row < layout.height) {
      const std::uint64_t y = layout.height - 1 - row;
      const auto colour = palette_colour(layout, index);
      std::memcpy(image.pixels.data() + (y * layout.width + x) * 3, colour.data(), 3);
    }
    ++x;
  };
  while (at + 2 <= bytes.size() && row < layout.height) {
    const unsigned count = bytes[at];
    const unsigned value = bytes[at + 1];
    at += 2;
    if (count > 0) {
      // Pixels past the row's end are dropped without being visited.
      const unsigned visible = static_cast<unsigned>(std::min<std::uint64_t>(count, x < layout.width ? layout.width - x : 0));
      // At 4 bits a run alternates the two halves of its byte, high one first: count 3 with value
      // 0x12 gives 1, 2, 1.
      for (unsigned i = 0; i < visible; ++i) put(four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
      // x still moves by the full count: 5 pixels from x = 8 in a row of 10 draw two and leave x
      // at 13.
      x += count - visible;
      continue;
    }
    if (value == 0) {
      // End of row: only this code returns x to 0; a full row does not wrap by itself.
      x = 0;
      ++row;
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      if (at + 2 > bytes.size()) return;
      // A jump right and up by two unsigned bytes. The pixels passed over keep the background.
      x += bytes[at];
      row += bytes[at + 1];
      at += 2;
    } else {
      // Literal pixels, padded to an even length: 5 pixels at 4 bits take 3 bytes and occupy 4.
      const std::uint64_t data = four ? (value + 1) / 2 : value;
      const std::uint64_t padded = (data + 1) & ~std::uint64_t{1};
      // Tests the data without its padding, so a last run lacking the pad byte is still drawn; the
      // loop condition then ends the decoding.
      if (at + data > bytes.size()) return;
      for (unsigned i = 0; i < value; ++i) {
        const std::uint8_t byte = bytes[at + (four ? i / 2 : i)];
        put(four ? (i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte);
      }
      at += padded;
    }
  }
}

}  // namespace

base::Result<ImageHeader> read_bmp_header(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  auto layout = read_layout(bytes);
  if (!layout) return base::fail(layout.error());
  // The pixel data is not checked here, so a header can pass although decoding the same file later
  // fails.
  if (auto dims = check_dimensions(layout->width, layout->height, limits); !dims) return base::fail(dims.error());
  return ImageHeader{layout->width, layout->height};
}

base::Result<DecodedImage> decode_bmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  auto layout = read_layout(bytes);
  if (!layout) return base::fail(layout.error());
  const ColorType type = layout->alpha ? ColorType::Rgba : ColorType::Rgb;
  // Asked before make_image, so a small file declaring a huge picture is refused before its memory
  // is taken.
  if (auto room = check_allocation(layout->width, layout->height, channel_count(type), limits); !room) {
    return base::fail(room.error());
  }
  DecodedImage image = make_image(layout->width, layout->height, type, 8);
  // The run-length reader returns no status: data that breaks off leaves a partly filled picture,
  // whereas plain rows that are too short are an error.
  if (layout->compression == kRle8 || layout->compression == kRle4) {
    read_rle(bytes, *layout, image);
  } else if (auto rows = read_rows(bytes, *layout, image); !rows) {
    return base::fail(rows.error());
  }
  return image;
}

}  // namespace image_codec
