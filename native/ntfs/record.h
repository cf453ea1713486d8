#pragma once
// One file record of the master file table: fixups, the attribute walk, the
// facts a file-name index needs, and the run lists of non-resident attributes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace native::ntfs {

inline constexpr uint32_t attribute_standard_information = 0x10;
inline constexpr uint32_t attribute_attribute_list = 0x20;
inline constexpr uint32_t attribute_file_name = 0x30;
inline constexpr uint32_t attribute_data = 0x80;
inline constexpr uint32_t attribute_index_root = 0x90;
inline constexpr uint32_t attribute_index_allocation = 0xA0;
inline constexpr uint32_t attribute_bitmap = 0xB0;
inline constexpr uint32_t attribute_reparse_point = 0xC0;
inline constexpr uint32_t attribute_end = 0xFFFFFFFF;

// A byte range on the volume (or, for skip ranges, in the table).
struct Extent {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(const Extent&) const = default;
};

// One file name of a record. The name points into the record's bytes (UTF-16LE,
// not necessarily aligned) and lives as long as they do.
struct FileName {
  uint64_t parent = 0;
  const uint8_t* name = nullptr;
  uint32_t length = 0;  // in UTF-16 units
};

struct MftEntryInfo {
  bool in_use = false;
  bool directory = false;
  uint32_t base_record = 0;
  uint32_t attributes = 0;
  uint64_t modified = 0;  // FILETIME
  uint64_t created = 0;   // FILETIME
  bool attribute_list = false;
  uint64_t size = 0;
  bool has_size = false;
  std::vector<FileName> names;

  void clear();
};

// Little-endian reads; the caller has checked the bounds.
uint16_t load_u16(const uint8_t* p);
uint32_t load_u32(const uint8_t* p);
uint64_t load_u64(const uint8_t* p);

// Checks the update sequence of a multi-sector structure whose magic is `magic`
// and puts the saved words back, in 512-byte strides whatever the sector size.
bool apply_update_sequence(uint8_t* bytes, size_t n, const char (&magic)[5]);
// The same for a "FILE" record of n bytes.
bool apply_fixups(uint8_t* record, size_t n);

// One attribute of a record, bounded by its own length.
class Attribute {
 public:
  explicit Attribute(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::span<const uint8_t> bytes() const { return bytes_; }
  uint32_t type() const { return load_u32(bytes_.data()); }
  bool non_resident() const { return bytes_[8] != 0; }
  uint8_t name_length() const { return bytes_[9]; }
  // Whether the attribute's name is exactly `name` (empty for unnamed).
  bool has_name(std::u16string_view name) const;
  // The value of a resident attribute whose header and value lie inside it.
  std::optional<std::span<const uint8_t>> resident_value() const;
  // Non-resident fields; each needs the header to reach it (64 bytes for all).
  bool has_non_resident_header() const { return non_resident() && bytes_.size() >= 64; }
  uint64_t first_vcn() const { return load_u64(bytes_.data() + 16); }
  uint64_t last_vcn() const { return load_u64(bytes_.data() + 24); }
  uint64_t data_size() const { return load_u64(bytes_.data() + 48); }
  uint64_t initialized_size() const { return load_u64(bytes_.data() + 56); }
  // The mapping pairs, when their offset lies inside the attribute.
  std::optional<std::span<const uint8_t>> mapping_pairs() const;

 private:
  std::span<const uint8_t> bytes_;
};

// Walks the attributes of a fixed-up record of `record_size` bytes; the visitor
// answers false to stop early. False when the list is malformed.
bool walk_attributes(std::span<const uint8_t> record, size_t record_size,
                     const std::function<bool(const Attribute&)>& visit);

// Fills `info` from the attributes of an in-use record; false when malformed.
bool parse_base_attributes(std::span<const uint8_t> record, size_t record_size, MftEntryInfo& info);

// Fixups, flags, base record and (for an in-use record) attributes of one
// record, in place. False when the record is damaged or malformed.
bool read_record_bytes(uint8_t* record, size_t record_size, MftEntryInfo& info);

// Mapping pairs to byte extents on the volume; sparse runs, zero lengths, a
// negative LCN or a missing terminator make the list invalid.
std::optional<std::vector<Extent>> decode_runs(std::span<const uint8_t> pairs, uint64_t cluster_size);

// A run of clusters, possibly a hole (sparse run): lengths and LCNs in clusters.
struct Run {
  uint64_t length = 0;
  std::optional<uint64_t> lcn;  // none for a hole
};
// Mapping pairs where sparse runs are allowed; the other rules stay.
std::optional<std::vector<Run>> decode_runs_with_holes(std::span<const uint8_t> pairs);

}  // namespace native::ntfs
