#pragma once
// The volume's geometry from its boot sector, and where the table lies.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ntfs/record.h"

namespace native::ntfs {

inline constexpr size_t boot_sector_size = 512;

struct VolumeLayout {
  uint64_t sector_size = 512;
  uint64_t cluster_size = 4096;
  uint64_t record_size = 1024;
  uint64_t mft_cluster = 0;
};

// The geometry of an NTFS boot sector (OEM id "NTFS    "); none for another
// file system.
std::optional<VolumeLayout> parse_boot_sector(std::span<const uint8_t> sector);

// The "unsupported layout: ..." text when the sizes are outside what the
// reader handles; none when they are fine.
std::optional<std::string> unsupported_layout(const VolumeLayout& layout);

// The table's extents and valid data length from record 0's unnamed $DATA
// (non-resident, starting at VCN 0); none when it cannot be located.
struct MftLocation {
  std::vector<Extent> extents;
  uint64_t valid_data_length = 0;
};
std::optional<MftLocation> locate_mft(std::span<const uint8_t> record0, uint64_t record_size,
                                      uint64_t cluster_size);

// Reads exactly `length` bytes at a disk offset; false with the error number.
using ReadAt = std::function<bool(uint64_t offset, uint8_t* buffer, size_t length, int& error)>;

// The boot sector's layout, checked; the error is the text of the failure.
std::expected<VolumeLayout, std::string> read_volume_layout(const ReadAt& read);

// Record 0 (fixed up) and the table's location, checked against its valid
// data length. `buffer` holds at least the record size rounded up to a sector.
struct TableStart {
  std::vector<uint8_t> record0;
  MftLocation location;
};
std::expected<TableStart, std::string> read_table_start(const ReadAt& read, const VolumeLayout& layout,
                                                        uint8_t* buffer);

// The disk pieces holding table bytes [offset, offset + length); empty when
// the extents do not cover them all.
std::vector<Extent> table_pieces(const std::vector<Extent>& extents, uint64_t offset, uint64_t length);

}  // namespace native::ntfs
