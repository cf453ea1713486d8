/*
 * Parses the first directory of a TIFF-structured block and extracts the orientation from it. The
 * byte-order mark is read first because every later number depends on it. The directory is then
 * bounds-checked as a whole, and each entry gets a view of its value. These views point into the
 * block, so a directory must not outlive the bytes it came from.
 */
#include "image_codec/exif.h"

#include <cstring>

namespace image_codec {

namespace {

// Bytes per element. 0 marks an unknown type, which leaves the entry's value empty.
std::uint64_t type_size(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                  // SHORT, SSHORT
    case 4: case 9: case 11: return 4;         // LONG, SLONG, FLOAT
    case 5: case 10: case 12: return 8;        // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
  }
}

}  // namespace

// Does no bounds check: the caller must ensure that offset + 2 lies within the bytes.
std::uint16_t TiffDirectory::read16(std::span<const std::uint8_t> bytes, std::size_t offset) const {
  const std::uint8_t* p = bytes.data() + offset;
  return big_endian ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

std::uint32_t TiffDirectory::read32(std::span<const std::uint8_t> bytes, std::size_t offset) const {
  const std::uint8_t* p = bytes.data() + offset;
  if (big_endian) return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

std::optional<std::uint16_t> TiffDirectory::single_short(std::uint16_t tag) const {
  for (const TiffEntry& entry : entries) {
    // An entry with the right tag but another type or count is skipped, and the search continues
    // with later entries.
    if (entry.tag == tag && entry.type == kTiffTypeShort && entry.count == 1 && entry.value.size() == 2) {
      return read16(entry.value);
    }
  }
  return std::nullopt;
}

std::optional<TiffDirectory> read_first_tiff_directory(std::span<const std::uint8_t> block) {
  // Covers the fixed header: 2 bytes of order mark, 2 for the number 42 and 4 for the directory
  // offset.
  if (block.size() < 8) return std::nullopt;
  TiffDirectory directory;
  if (std::memcmp(block.data(), "II", 2) == 0) {
    directory.big_endian = false;
  } else if (std::memcmp(block.data(), "MM", 2) == 0) {
    directory.big_endian = true;
  } else {
    return std::nullopt;
  }
  // BigTIFF has 43 here and a different layout, so it is turned away.
  if (directory.read16(block, 2) != 42) return std::nullopt;
  const std::uint64_t offset = directory.read32(block, 4);
  if (offset + 2 > block.size()) return std::nullopt;
  const std::uint64_t count = directory.read16(block, offset);
  if (count > kMaxTiffDirectoryEntries) return std::nullopt;
  const std::uint64_t first = offset + 2;
  // One check covers the 12-byte entries together: 10 entries at offset 8 need 10 + 120 = 130
  // bytes. The reads in the loop rely on it.
  if (first + count * 12 > block.size()) return std::nullopt;
  directory.entries.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = first + i * 12;
    TiffEntry entry;
    entry.tag = directory.read16(block, at);
    entry.type = directory.read16(block, at + 2);
    entry.count = directory.read32(block, at + 4);
    // At most 8 times a 32-bit count, which fits easily in 64 bits.
    const std::uint64_t size = type_size(entry.type) * entry.count;
    if (size != 0 && size <= 4) {
      // Small values sit at the start of the 4-byte field in both byte orders, so a SHORT is its
      // first two bytes.
      entry.value = block.subspan(at + 8, size);
    } else if (size > 4) {
      const std::uint64_t value_offset = directory.read32(block, at + 8);
      // An out-of-range value leaves only this entry empty; the remaining entries stay usable.
      if (value_offset + size <= block.size()) entry.value = block.subspan(value_offset, size);
    }
    directory.entries.push_back(entry);
  }
  return directory;
}

Orientation exif_orientation(std::span<const std::uint8_t> block) {
  const auto directory = read_first_tiff_directory(block);
  if (!directory) return Orientation::Normal;
  const auto value = directory->single_short(kTiffTagOrientation);
  return value ? orientation_from_exif(*value) : Orientation::Normal;
}

}  // namespace image_codec
