/*
 * Finds the volume's geometry and the place of its file table, with disk access left to the
 * caller's read function. The steps build on each other: the boot sector gives the sizes and the
 * table's first cluster, the sizes are checked, then record 0 is read there and its data runs give
 * the table's extents. The size check has to come first, because reading record 0 divides by the
 * sector size. Later record reads use table_pieces to turn table offsets into disk ranges.
 */
#include "ntfs/volume_layout.h"

#include <bit>
#include <cerrno>
#include <cstring>

namespace native::ntfs {

std::optional<VolumeLayout> parse_boot_sector(std::span<const uint8_t> sector) {
  if (sector.size() < boot_sector_size || std::memcmp(sector.data() + 3, "NTFS    ", 8) != 0)
    return std::nullopt;
  VolumeLayout layout;
  layout.sector_size = load_u16(sector.data() + 0x0B);
  // Above 0x80 the byte is a negative power of two (clusters of 64 KiB and more).
  const uint8_t per_cluster = sector[0x0D];
  // For example, 8 means 8 sectors, while 0xF8 (248) means 1 << 8 = 256 sectors, or 128 KiB with
  // 512-byte sectors.
  const uint64_t sectors = per_cluster <= 0x80 ? per_cluster : uint64_t{1} << (256 - per_cluster);
  layout.cluster_size = layout.sector_size * sectors;
  // A positive byte counts clusters, a negative one is a power of two.
  const auto per_record = static_cast<int8_t>(sector[0x40]);
  // 0xF6 is -10 and gives 1 << 10 = 1024 bytes. A zero byte gives 1, and shifts of 64 or more are
  // replaced by 0; unsupported_layout refuses both sizes.
  if (per_record > 0)
    layout.record_size = layout.cluster_size * static_cast<uint64_t>(per_record);
  else
    layout.record_size = -per_record < 64 ? uint64_t{1} << -per_record : 0;
  layout.mft_cluster = load_u64(sector.data() + 0x30);
  return layout;
}

std::optional<std::string> unsupported_layout(const VolumeLayout& l) {
  // A single set bit also rules out zero. Together with the upper bound it makes 32768 the largest
  // record size accepted.
  const bool fine = std::has_single_bit(l.sector_size) && std::has_single_bit(l.cluster_size) &&
                    std::has_single_bit(l.record_size) && l.sector_size >= 512 &&
                    l.cluster_size >= l.sector_size && l.cluster_size <= 16777216 &&
                    l.record_size >= 512 && l.record_size <= 65024;
  if (fine) return std::nullopt;
  return "unsupported layout: " + std::to_string(l.sector_size) + "-byte sectors, " +
         std::to_string(l.cluster_size) + "-byte clusters, " + std::to_string(l.record_size) +
         "-byte records";
}

std::optional<MftLocation> locate_mft(std::span<const uint8_t> record0, uint64_t record_size,
                                      uint64_t cluster_size) {
  std::optional<MftLocation> found;
  uint64_t clusters = 0;
  // Returning true goes on to the next attribute, false stops the walk. A data attribute whose
  // runs do not decode is passed over like one that does not fit.
  walk_attributes(record0, record_size, [&](const Attribute& a) {
    if (a.type() != attribute_data || !a.has_non_resident_header() || a.name_length() != 0 ||
        a.first_vcn() != 0)
      return true;
    auto pairs = a.mapping_pairs();
    auto extents = pairs ? decode_runs(*pairs, cluster_size) : std::nullopt;
    if (!extents) return true;
    // The last VCN is inclusive: 63 means 64 clusters, so with 4096-byte clusters the valid length
    // may be at most 262144. A last VCN of all ones wraps to 0 and is refused below.
    clusters = a.last_vcn() + 1;
    found = MftLocation{std::move(*extents), a.initialized_size()};
    return false;
  });
  uint64_t limit;
  if (!found || clusters == 0 || __builtin_mul_overflow(clusters, cluster_size, &limit) ||
      found->valid_data_length > limit)
    return std::nullopt;
  return found;
}

std::expected<VolumeLayout, std::string> read_volume_layout(const ReadAt& read) {
  uint8_t sector[boot_sector_size];
  int error = 0;
  // The boot sector stands in for the volume data request.
  if (!read(0, sector, sizeof sector, error))
    return std::unexpected("FSCTL_GET_NTFS_VOLUME_DATA failed, error " + std::to_string(error));
  auto layout = parse_boot_sector(sector);
  // The read itself succeeded, so there is no errno to report; EMEDIUMTYPE stands for a sector
  // that is not NTFS.
  if (!layout) return std::unexpected("FSCTL_GET_NTFS_VOLUME_DATA failed, error " + std::to_string(EMEDIUMTYPE));
  if (auto text = unsupported_layout(*layout)) return std::unexpected(*text);
  return *layout;
}

std::expected<TableStart, std::string> read_table_start(const ReadAt& read, const VolumeLayout& layout,
                                                        uint8_t* buffer) {
  uint64_t start;
  if (__builtin_mul_overflow(layout.cluster_size, layout.mft_cluster, &start))
    return std::unexpected("cannot locate the MFT");
  // Rounded up to whole sectors: a 1024-byte record takes a 4096-byte read on 4096-byte sectors.
  const size_t length = (layout.record_size + layout.sector_size - 1) / layout.sector_size * layout.sector_size;
  int error = 0;
  if (!read(start, buffer, length, error))
    return std::unexpected("reading MFT record 0 failed, error " + std::to_string(error));
  // The fixups change this copy, not the caller's buffer, and bytes past the record are dropped.
  TableStart table{std::vector<uint8_t>(buffer, buffer + layout.record_size), {}};
  if (!apply_fixups(table.record0.data(), table.record0.size())) return std::unexpected("MFT record 0 is damaged");
  auto location = locate_mft(table.record0, layout.record_size, layout.cluster_size);
  if (!location) return std::unexpected("cannot locate the MFT");
  // Without this check, record numbers within the valid length could fall outside the extents.
  uint64_t total = 0;
  for (const Extent& e : location->extents) total += e.length;
  if (total < location->valid_data_length) return std::unexpected("the MFT's extents end before its last record");
  table.location = std::move(*location);
  return table;
}

std::vector<Extent> table_pieces(const std::vector<Extent>& extents, uint64_t offset, uint64_t length) {
  std::vector<Extent> pieces;
  uint64_t start = 0;
  for (const Extent& e : extents) {
    if (length == 0) break;
    const uint64_t end = start + e.length;
    // After a piece is taken, offset equals the start of the next extent, so the range carries on
    // there. With extents of 2048 and 8192 bytes, a request for 4096 bytes at 0 gives 2048 from
    // each.
    if (offset < end && offset >= start) {
      const uint64_t take = std::min(length, end - offset);
      pieces.push_back({e.offset + (offset - start), take});
      offset += take;
      length -= take;
    }
    start = end;
  }
  // A partly covered range counts as not covered, so callers never get a truncated list.
  if (length != 0) pieces.clear();
  return pieces;
}

}  // namespace native::ntfs
