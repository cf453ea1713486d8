#pragma once
// The first image directory (IFD0) of a TIFF-structured block: the EXIF data of
// JPEG, PNG and WebP files, or a whole classic TIFF file. Every offset and count
// comes from untrusted bytes, so each is checked in 64 bits before a read.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image_codec/orientation.h"

namespace image_codec {

inline constexpr std::uint16_t kTiffTypeShort = 3;
inline constexpr std::uint16_t kTiffTypeRational = 5;
inline constexpr std::uint16_t kTiffTagOrientation = 274;
inline constexpr std::size_t kMaxTiffDirectoryEntries = 512;

struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  // The value's bytes: inside the entry when they fit in 4, else at the entry's
  // offset. Empty when the type is unknown or the value lies outside the block.
  std::span<const std::uint8_t> value;
};

struct TiffDirectory {
  bool big_endian = false;
  std::vector<TiffEntry> entries;

  std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t offset = 0) const;
  std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t offset = 0) const;
  // The value of the entry `tag` holding exactly one SHORT.
  std::optional<std::uint16_t> single_short(std::uint16_t tag) const;
};

// "II" or "MM", 42, and a first directory of at most 512 entries that lies
// wholly inside the block; nothing otherwise.
std::optional<TiffDirectory> read_first_tiff_directory(std::span<const std::uint8_t> block);

// Tag 274 as one SHORT of 1 to 8; no transformation when the block, the
// directory or the entry is missing or malformed.
Orientation exif_orientation(std::span<const std::uint8_t> block);

}  // namespace image_codec
