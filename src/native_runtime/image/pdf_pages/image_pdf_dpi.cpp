/*
 * Finds the resolution a PNG, JPEG, WebP or BMP states, without decoding pixels. read_image_dpi
 * picks a reader by format; all but the BMP one walk a bounded number of chunks or segments and
 * pass an EXIF block to read_exif_dpi. Values are turned into dots per inch and then filtered by
 * is_usable_dpi, and a usable axis stands in for an unusable one. Lengths and offsets come from
 * the file, so they are held against the bytes left before use, and damaged metadata yields no
 * value or what was found earlier, not an error.
 */
#include "native_runtime/image/pdf_pages/image_pdf_dpi.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace native_runtime::image {

namespace {

using Bytes = std::span<const std::uint8_t>;

// These byte readers check no bounds; callers must first make sure that the bytes are there.
std::uint32_t be32(Bytes b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint16_t be16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }
std::uint32_t le32(Bytes b, std::size_t at) {
  return std::uint32_t{b[at + 3]} << 24 | std::uint32_t{b[at + 2]} << 16 | std::uint32_t{b[at + 1]} << 8 | b[at];
}

bool starts_with(Bytes b, std::size_t at, std::string_view text) {
  // Comparing by subtraction avoids a sum that could wrap, and a position past the end simply
  // gives false.
  return at <= b.size() && b.size() - at >= text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

// Both axes the same value when usable.
std::optional<DpiPair> both(double value) {
  if (!is_usable_dpi(value)) return std::nullopt;
  return DpiPair{value, value};
}

std::optional<DpiPair> png_dpi(Bytes b) {
  static constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (b.size() < 8 || std::memcmp(b.data(), kSignature, 8) != 0) return std::nullopt;
  std::optional<DpiPair> phys;
  std::optional<DpiPair> exif;
  std::uint64_t at = 8;
  for (int chunk = 0; chunk < kMaxMetadataBlocks; ++chunk) {
    // The fit test below keeps `at` within the data, so this unsigned subtraction cannot wrap.
    if (b.size() - at < 8) break;
    const std::uint64_t length = be32(b, at);
    const std::uint64_t data = at + 8;
    // Metadata placed after the start of the pixel data is not looked at.
    if (starts_with(b, at + 4, "IDAT")) break;
    if (length + 4 > b.size() - data) break;  // the data and its check value must fit
    const Bytes body = b.subspan(data, length);
    // Unit 1 means pixels per metre, and an inch is 0.0254 m: 11811 gives 299.9994 dpi.
    if (starts_with(b, at + 4, "pHYs") && length == 9 && body[8] == 1) {
      phys = normalise_dpi_pair(true, be32(body, 0) * 0.0254, be32(body, 4) * 0.0254);
    } else if (starts_with(b, at + 4, "eXIf")) {
      exif = read_exif_dpi(body);
    }
    at = data + length + 4;
  }
  // pHYs wins over EXIF here, while in JPEG files EXIF wins over JFIF.
  return phys ? phys : exif;
}

std::optional<DpiPair> jpeg_dpi(Bytes b) {
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::optional<DpiPair> jfif;
  std::optional<DpiPair> exif;
  std::size_t at = 2;
  for (int segment = 0; segment < kMaxMetadataBlocks; ++segment) {
    while (at < b.size() && b[at] == 0xFF && at + 1 < b.size() && b[at + 1] == 0xFF) ++at;  // fill bytes
    if (b.size() - at < 2 || b[at] != 0xFF) break;
    const std::uint8_t marker = b[at + 1];
    // The compressed scan or the end of the image follows, so no more headers are read.
    if (marker == 0xDA || marker == 0xD9) break;
    // These markers stand alone without a length field, so only their two bytes are skipped.
    if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) {
      at += 2;
      continue;
    }
    if (b.size() - at < 4) break;
    const std::size_t length = be16(b, at + 2);
    // The length counts its own two bytes, so less than 2 is malformed and would make the
    // subtraction wrap.
    if (length < 2 || length - 2 > b.size() - (at + 4)) break;
    const Bytes data = b.subspan(at + 4, length - 2);
    // A length above 15 leaves at least 14 data bytes, so the reads up to offset 11 stay inside.
    if (marker == 0xE0 && length > 15 && starts_with(data, 0, std::string_view("JFIF\0", 5))) {
      const std::uint8_t units = data[7];
      if (units == 1 || units == 2) {
        // Unit 2 is dots per centimetre: 118 becomes 299.72 dpi.
        const double factor = units == 2 ? 2.54 : 1.0;
        const double x = be16(data, 8) * factor;
        if (data.size() >= 12) {
          jfif = normalise_dpi_pair(true, x, be16(data, 10) * factor);
        } else {
          jfif = both(x);
        }
      }
    } else if (marker == 0xE1 && length > 7 && starts_with(data, 0, std::string_view("Exif\0\0", 6))) {
      exif = read_exif_dpi(data.subspan(6));
    }
    at += 2 + length;
  }
  return exif ? exif : jfif;
}

std::optional<DpiPair> webp_dpi(Bytes b) {
  if (!starts_with(b, 0, "RIFF") || !starts_with(b, 8, "WEBP")) return std::nullopt;
  std::uint64_t at = 12;
  for (int chunk = 0; chunk < kMaxMetadataBlocks; ++chunk) {
    // The last chunk's padding byte may be missing, leaving `at` one past the end.
    if (at > b.size() || b.size() - at < 8) break;
    const std::uint64_t size = le32(b, at + 4);
    const std::uint64_t data = at + 8;
    if (size > b.size() - data) break;
    if (starts_with(b, at, "EXIF")) {
      Bytes block = b.subspan(data, size);
      if (starts_with(block, 0, std::string_view("Exif\0\0", 6))) block = block.subspan(6);
      // The first EXIF chunk decides, even when it holds no usable value.
      return read_exif_dpi(block);
    }
    // Chunks are padded to an even length: a size of 5 moves on by 6.
    at = data + size + (size & 1);
  }
  return std::nullopt;
}

std::optional<DpiPair> bmp_dpi(Bytes b) {
  // At least 54 bytes hold the 14-byte file header and a 40-byte info header, so the fields at 38
  // and 42 can be read.
  if (!starts_with(b, 0, "BM") || b.size() <= 53 || le32(b, 14) < 40) return std::nullopt;
  // Stated in pixels per metre: 2835 gives 72.009 dpi.
  const double x = le32(b, 38) * 0.0254;
  const double y = le32(b, 42) * 0.0254;
  const bool x_ok = is_usable_dpi(x);
  const bool y_ok = is_usable_dpi(y);
  if (!x_ok && !y_ok) return std::nullopt;
  return DpiPair{x_ok ? x : y, y_ok ? y : x};
}

}  // namespace

bool is_usable_dpi(double dpi) { return std::isfinite(dpi) && dpi >= kMinUsableDpi && dpi <= kMaxUsableDpi; }

// With x_present false the x value is ignored, whatever it is, and a usable y serves both axes.
std::optional<DpiPair> normalise_dpi_pair(bool x_present, double x, double y) {
  const bool x_ok = x_present && is_usable_dpi(x);
  const bool y_ok = is_usable_dpi(y);
  if (!x_ok && !y_ok) return std::nullopt;
  return DpiPair{x_ok ? x : y, y_ok ? y : x};
}

std::optional<DpiPair> read_exif_dpi(Bytes block) {
  if (block.size() < 4) return std::nullopt;
  bool little;
  if (block[0] == 'I' && block[1] == 'I') {
    little = true;
  } else if (block[0] == 'M' && block[1] == 'M') {
    little = false;
  } else {
    return std::nullopt;
  }
  const auto u16 = [&](std::uint64_t at) {
    return little ? static_cast<std::uint16_t>(block[at] | block[at + 1] << 8) : be16(block, at);
  };
  const auto u32 = [&](std::uint64_t at) { return little ? le32(block, at) : be32(block, at); };
  if (u16(2) != 42 || block.size() <= 7) return std::nullopt;
  // All in 64 bits: offset, count and entries come from the file.
  const std::uint64_t directory = u32(4);
  if (directory > block.size() || block.size() - directory < 2) return std::nullopt;
  const std::uint64_t count = u16(directory);
  if (count > kMaxExifEntries) return std::nullopt;
  // The whole table of 12-byte entries must fit, which lets the loop read any entry without a
  // further check.
  if (directory + 2 + 12 * count > block.size()) return std::nullopt;

  // Inches are assumed when the block has no unit entry, as TIFF defines.
  std::uint16_t unit = 2;
  std::optional<double> x;
  std::optional<double> y;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = directory + 2 + 12 * i;
    const std::uint16_t tag = u16(entry);
    const std::uint16_t type = u16(entry + 2);
    // Each of the wanted tags holds one value; an entry with another count is skipped.
    if (u32(entry + 4) != 1) continue;
    if (tag == 296 && type == 3) {
      unit = u16(entry + 8);
    } else if ((tag == 282 || tag == 283) && type == 5) {
      // A fraction takes eight bytes and does not fit in the entry, which holds its offset from
      // the start of the block instead.
      const std::uint64_t value = u32(entry + 8);
      if (value > block.size() || block.size() - value < 8) continue;
      const std::uint32_t denominator = u32(value + 4);
      if (denominator == 0) continue;
      (tag == 282 ? x : y) = static_cast<double>(u32(value)) / denominator;
    }
  }
  // Any other unit, such as 1 for no absolute unit, gives no real size, so the values are dropped.
  if (unit != 2 && unit != 3) return std::nullopt;
  const double factor = unit == 3 ? 2.54 : 1.0;
  if (y) return normalise_dpi_pair(x.has_value(), x.value_or(0) * factor, *y * factor);
  if (x) return both(*x * factor);
  return std::nullopt;
}

std::optional<DpiPair> read_image_dpi(Bytes bytes, image_codec::ImageFormat format) {
  using image_codec::ImageFormat;
  switch (format) {
    case ImageFormat::Png: return png_dpi(bytes);
    case ImageFormat::Jpeg: return jpeg_dpi(bytes);
    case ImageFormat::Webp: return webp_dpi(bytes);
    case ImageFormat::Bmp: return bmp_dpi(bytes);
    // TIFF pages get their resolution from TiffDocument's page list instead.
    default: return std::nullopt;
  }
}

}  // namespace native_runtime::image
