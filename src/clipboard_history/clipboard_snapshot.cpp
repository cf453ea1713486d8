/*
 * Converts what the listener copied into a content that passed validation. Bitmap blocks first get
 * a file header, because the decoder reads whole BMP files; from there bitmaps and PNG take the
 * same path of header check, decoding and encoding. Text, images and file lists are moved through
 * and only validated. The bytes come from other programs, so sizes and offsets are checked before
 * they are used.
 */
#include "clipboard_history/clipboard_snapshot.h"

#include <limits>

#include "clipboard_history/clipboard_targets.h"
#include "clipboard_history/errors.h"
#include "image_codec/bmp.h"
#include "image_codec/png.h"

namespace clipboard_history {
namespace {

// Little-endian; the caller ensures that 4 bytes exist from `at`. Each byte is widened first, so
// that one of 0x80 or more shifted by 24 does not reach the sign bit of an int.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Lowest byte first: 1078 (0x436) is written as 36 04 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// With these compression values, colour masks of 4 bytes each follow a 40-byte header: three for
// 3, four for 6.
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

using HeaderReader = base::Result<image_codec::ImageHeader> (*)(std::span<const std::uint8_t>,
                                                                 const image_codec::DecodeLimits&);
using Decoder = base::Result<image_codec::DecodedImage> (*)(std::span<const std::uint8_t>,
                                                             const image_codec::DecodeLimits&);

// Header first (its size is checked here, not by the codec's limits), then
// the pixels within the decoding limit, then PNG again.
base::Result<Content> decode_picture(std::span<const std::uint8_t> file, HeaderReader read_header, Decoder decode) {
  // Without a limit here the codec could refuse a huge picture itself, and it would be reported as
  // invalid instead of too large.
  const image_codec::DecodeLimits unlimited{.max_bytes = std::numeric_limits<std::uint64_t>::max()};
  auto header = read_header(file, unlimited);
  if (!header) return fail(kImageInvalid);
  // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass.
  if (header->width == 0 || header->height == 0 ||
      static_cast<std::uint64_t>(header->width) * header->height > kMaxImagePixels) {
    return fail(kTooLarge);
  }
  auto image = decode(file, image_codec::DecodeLimits{.max_bytes = kMaxDecodedClipboardBytes});
  if (!image) return fail(kImageInvalid);
  auto png = image_codec::encode_png(*image, image_codec::PngCompression::Default);
  if (!png) return fail(kImageInvalid);
  Content content = Image{std::move(*png), header->width, header->height};
  // Validated after encoding, because the new PNG can differ in size from the data that came in.
  if (auto valid = validate_clipboard_content(content); !valid) return std::unexpected(valid.error());
  return content;
}

}  // namespace

base::Result<std::vector<std::uint8_t>> bmp_file_of_dib(std::span<const std::uint8_t> block) {
  // The fields read below lie within the first 40 bytes, so this check has to come before them.
  if (block.size() < 40) return fail(kImageInvalid);
  const std::uint32_t header = u32_at(block, 0);
  if ((header != 40 && header != 108 && header != 124) || header > block.size()) return fail(kImageInvalid);
  const std::uint32_t colours_used = u32_at(block, 32);
  const std::uint16_t bit_count = static_cast<std::uint16_t>(block[14] | block[15] << 8);
  const std::uint32_t compression = u32_at(block, 16);
  // A count of 0 means the full table for depths up to 8 bits, such as 256 colours at 8 bits, and
  // no table above that. A count that is given is used at any depth.
  const std::uint64_t colours = colours_used != 0 ? colours_used : bit_count <= 8 ? (1u << bit_count) : 0;
  std::uint64_t masks = 0;
  // Only the 40-byte header is followed by separate masks; the longer headers hold them as fields
  // of their own.
  if (header == 40 && compression == kBiBitfields) masks = 12;
  if (header == 40 && compression == kBiAlphaBitfields) masks = 16;
  // In 64 bits: a colour count from outside must not wrap the offset back
  // into the block.
  const std::uint64_t pixel_offset = kBmpFileHeaderBytes + header + masks + 4 * colours;
  // The offset counts from the start of the file, hence the 14 on both sides. An 8-bit block with
  // a 40-byte header and a full table gives 14 + 40 + 0 + 1024 = 1078, so it needs at least 1064
  // bytes.
  if (pixel_offset > block.size() + kBmpFileHeaderBytes) return fail(kImageInvalid);
  std::vector<std::uint8_t> file{'B', 'M'};
  file.reserve(block.size() + kBmpFileHeaderBytes);
  put_u32(file, static_cast<std::uint32_t>(block.size() + kBmpFileHeaderBytes));
  // The two reserved 16-bit fields, written as one zero.
  put_u32(file, 0);
  put_u32(file, static_cast<std::uint32_t>(pixel_offset));
  file.insert(file.end(), block.begin(), block.end());
  return file;
}

std::vector<std::uint8_t> dib_of_bmp_file(std::span<const std::uint8_t> file) {
  // The empty result is not an error here; bmp_file_of_dib later refuses it as an invalid image.
  if (file.size() < kBmpFileHeaderBytes || file[0] != 'B' || file[1] != 'M') return {};
  return {file.begin() + kBmpFileHeaderBytes, file.end()};
}

base::Result<Content> decode_clipboard_dib(ClipboardSnapshot snapshot) {
  if (auto* dib = std::get_if<Dib>(&snapshot)) {
    auto file = bmp_file_of_dib(dib->bytes);
    if (!file) return std::unexpected(file.error());
    return decode_picture(*file, image_codec::read_bmp_header, image_codec::decode_bmp);
  }
  if (auto* png = std::get_if<Png>(&snapshot)) {
    return decode_picture(png->bytes, image_codec::read_png_header, image_codec::decode_png);
  }
  Content content = std::visit(
      [](auto& value) -> Content {
        using T = std::decay_t<decltype(value)>;
        // std::visit has to compile for every alternative, although the two picture types have
        // already returned.
        if constexpr (std::is_same_v<T, Dib> || std::is_same_v<T, Png>) {
          return Text{};  // handled above
        } else {
          return std::move(value);
        }
      },
      snapshot);
  if (auto valid = validate_clipboard_content(content); !valid) return std::unexpected(valid.error());
  return content;
}

}  // namespace clipboard_history
