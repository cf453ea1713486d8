#pragma once
// The table's own bitmap (one bit per record in use) turned into skip ranges,
// and the read plan that never touches them.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ntfs/mft_reader.h"
#include "ntfs/record.h"

namespace native::ntfs {

// How the bitmap reader gets at other records and at run data.
struct BitmapAccess {
  // A record by number, fixed up; none when unreadable.
  std::function<std::optional<std::vector<uint8_t>>(uint64_t number)> read_record;
  // Exactly `size` bytes of the runs; none on a failed or short read.
  std::function<std::optional<std::vector<uint8_t>>(const std::vector<Extent>& runs, uint64_t size)> read_runs;
};

struct MftBitmap {
  std::vector<uint8_t> bytes;  // empty when it could not be read
  std::string note;
};

// The bitmap of the table from record 0 (fixed up) and the records its
// attribute list names.
MftBitmap read_mft_bitmap(std::span<const uint8_t> record0, uint64_t record_size, uint64_t cluster_size,
                          const BitmapAccess& access);

// Blocks of at least 1 MiB (and of 8 records per bitmap byte) whose records
// are all unused, as table byte ranges.
std::vector<Extent> compute_skip_ranges(std::span<const uint8_t> bitmap, uint64_t valid_data_length,
                                        uint64_t cluster_size, uint64_t record_size);

// Reads of at most `chunk_size` bytes over the extents up to the valid data
// length (rounded up to a cluster), leaving out the skip ranges.
std::vector<PlannedRead> build_read_plan(const std::vector<Extent>& extents, const std::vector<Extent>& skips,
                                         uint64_t valid_data_length, uint64_t cluster_size, uint64_t chunk_size);

}  // namespace native::ntfs
