#include "ntfs/mft_bitmap.h"

#include <algorithm>

namespace native::ntfs {

namespace {

constexpr uint64_t max_bitmap_size = 4294967296ull;

struct Part {
  uint64_t first_vcn;
  uint64_t record;
};

// The value of record 0's first attribute list: empty when it cannot be read.
std::optional<std::vector<uint8_t>> attribute_list_of(std::span<const uint8_t> record0, uint64_t record_size,
                                                      uint64_t cluster_size, const BitmapAccess& access) {
  std::optional<std::vector<uint8_t>> list;
  walk_attributes(record0, record_size, [&](const Attribute& a) {
    if (a.type() != attribute_attribute_list) return true;
    list.emplace();
    if (!a.non_resident()) {
      if (auto value = a.resident_value()) list->assign(value->begin(), value->end());
      return false;
    }
    if (!a.has_non_resident_header()) return false;
    auto pairs = a.mapping_pairs();
    auto runs = pairs ? decode_runs(*pairs, cluster_size) : std::nullopt;
    if (!runs || a.data_size() > max_bitmap_size) return false;
    if (auto bytes = access.read_runs(*runs, a.data_size())) *list = std::move(*bytes);
    return false;
  });
  return list;
}

}  // namespace

MftBitmap read_mft_bitmap(std::span<const uint8_t> record0, uint64_t record_size, uint64_t cluster_size,
                          const BitmapAccess& access) {
  MftBitmap result;
  std::vector<Part> parts;
  auto list = attribute_list_of(record0, record_size, cluster_size, access);
  if (!list) {
    parts.push_back({0, 0});
  } else {
    size_t pos = 0;
    while (list->size() - pos >= 26) {
      const uint8_t* entry = list->data() + pos;
      const size_t length = load_u16(entry + 4);
      if (length < 26 || length > list->size() - pos) break;
      if (load_u32(entry) == attribute_bitmap && entry[6] == 0) {
        const uint64_t record = load_u64(entry + 16) & 0xFFFFFFFFFFFFull;
        parts.push_back({load_u64(entry + 8), record > 0xFFFFFFFFull ? 0 : record});
      }
      pos += length;
    }
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part& a, const Part& b) { return a.first_vcn < b.first_vcn; });
    if (parts.empty()) {
      result.note = list->empty() ? "the attribute list could not be read" : "not in the attribute list";
      return result;
    }
  }

  std::vector<Extent> runs;
  uint64_t expected_vcn = 0;
  std::optional<uint64_t> data_size;
  for (const Part& part : parts) {
    std::optional<std::vector<uint8_t>> other;
    std::span<const uint8_t> record = record0;
    if (part.record != 0) {
      other = access.read_record(part.record);
      if (!other) {
        result.note = "record " + std::to_string(part.record) + " could not be read";
        return result;
      }
      record = *other;
    }
    if (part.first_vcn != expected_vcn) {
      result.note = "a part is missing before VCN " + std::to_string(part.first_vcn);
      return result;
    }
    bool found = false;
    bool resident = false;
    std::vector<uint8_t> resident_bytes;
    bool decoded = true;
    walk_attributes(record, record_size, [&](const Attribute& a) {
      if (a.type() != attribute_bitmap || a.name_length() != 0) return true;
      if (!a.non_resident()) {
        auto value = a.resident_value();
        if (part.first_vcn != 0 || !value) return true;
        resident_bytes.assign(value->begin(), value->end());
        found = resident = true;
        return false;
      }
      if (!a.has_non_resident_header() || a.first_vcn() != part.first_vcn) return true;
      found = true;
      auto pairs = a.mapping_pairs();
      auto decoded_runs = pairs ? decode_runs(*pairs, cluster_size) : std::nullopt;
      if (!decoded_runs) {
        decoded = false;
        return false;
      }
      runs.insert(runs.end(), decoded_runs->begin(), decoded_runs->end());
      if (part.first_vcn == 0) data_size = a.data_size();
      expected_vcn = a.last_vcn() + 1;
      return false;
    });
    if (!found) {
      result.note = "the part at VCN " + std::to_string(part.first_vcn) + " is not in record " +
                    std::to_string(part.record);
      return result;
    }
    if (resident) {
      result.bytes = std::move(resident_bytes);
      result.note = "in record 0";
      return result;
    }
    if (!decoded) {
      result.note = "its " + std::to_string(runs.size()) + " runs could not be read";
      return result;
    }
  }

  const uint64_t size = data_size.value_or(0);
  if (size < 1 || size > max_bitmap_size) {
    result.note = "its size is " + std::to_string(size);
    return result;
  }
  auto bytes = access.read_runs(runs, size);
  if (!bytes || bytes->size() != size) {
    result.note = "its " + std::to_string(runs.size()) + " runs could not be read";
    return result;
  }
  result.bytes = std::move(*bytes);
  result.note = "in " + std::to_string(parts.size()) + (parts.size() == 1 ? " part" : " parts") +
                ", first in record " + std::to_string(parts.front().record) + ", " +
                std::to_string(runs.size()) + " runs";
  return result;
}

std::vector<Extent> compute_skip_ranges(std::span<const uint8_t> bitmap, uint64_t valid_data_length,
                                        uint64_t cluster_size, uint64_t record_size) {
  std::vector<Extent> skips;
  const uint64_t per_byte = 8 * record_size;
  const uint64_t block = std::max({uint64_t{1048576}, cluster_size, per_byte});
  if (record_size == 0 || block % per_byte != 0) return skips;
  const uint64_t bytes_per_block = block / per_byte;
  std::optional<Extent> open;
  for (uint64_t o = 0; o < valid_data_length; o += block) {
    const uint64_t first = o / per_byte;
    bool unused = first <= bitmap.size() && bitmap.size() - first >= bytes_per_block &&
                  std::all_of(bitmap.begin() + first, bitmap.begin() + first + bytes_per_block,
                              [](uint8_t b) { return b == 0; });
    if (unused) {
      if (!open) open = Extent{o, 0};
      open->length += block;
    } else if (open) {
      skips.push_back(*open);
      open.reset();
    }
  }
  if (open) skips.push_back(*open);
  return skips;
}

std::vector<PlannedRead> build_read_plan(const std::vector<Extent>& extents, const std::vector<Extent>& skips,
                                         uint64_t valid_data_length, uint64_t cluster_size, uint64_t chunk_size) {
  std::vector<PlannedRead> plan;
  const uint64_t limit = (valid_data_length + cluster_size - 1) / cluster_size * cluster_size;
  size_t next_skip = 0;
  uint64_t extent_start = 0;
  for (const Extent& extent : extents) {
    uint64_t walked = 0;
    while (walked < extent.length) {
      const uint64_t at = extent_start + walked;
      if (at >= limit) break;
      while (next_skip < skips.size() && skips[next_skip].offset + skips[next_skip].length <= at) ++next_skip;
      if (next_skip < skips.size() && skips[next_skip].offset <= at) {
        const uint64_t skip_end = skips[next_skip].offset + skips[next_skip].length;
        walked = std::min(extent.length, skip_end - extent_start);
        continue;
      }
      uint64_t length = std::min({chunk_size, extent.length - walked, limit - at});
      if (next_skip < skips.size()) length = std::min(length, skips[next_skip].offset - at);
      plan.push_back({extent.offset + walked, length, at});
      walked += length;
    }
    extent_start += extent.length;
  }
  return plan;
}

}  // namespace native::ntfs
