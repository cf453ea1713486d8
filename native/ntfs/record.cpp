/*
 * Turns the raw bytes of a file record into an MftEntryInfo, and mapping pairs into run lists.
 * read_record_bytes restores the fixup words first, then reads the flags and base record, and for
 * a record in use walks the attributes to collect times, size and names. Fixups change the bytes
 * in place, and names and attribute views point into them, so the buffer must outlive those
 * results.
 */
#include "ntfs/record.h"

#include <cstring>

namespace native::ntfs {

void MftEntryInfo::clear() {
  in_use = false;
  directory = false;
  base_record = 0;
  attributes = 0;
  modified = 0;
  created = 0;
  attribute_list = false;
  size = 0;
  has_size = false;
  // Keeps the vector's capacity, so one info reused over many records seldom allocates.
  names.clear();
}

uint16_t load_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t load_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

bool apply_update_sequence(uint8_t* bytes, size_t n, const char (&magic)[5]) {
  constexpr size_t stride = 512;
  if (n < 48 || std::memcmp(bytes, magic, 4) != 0) return false;
  const size_t offset = load_u16(bytes + 4);
  const size_t count = load_u16(bytes + 6);
  if (count < 2 || (count - 1) * stride > n || offset + 2 * count > n) return false;
  const uint16_t check = load_u16(bytes + offset);
  // The count includes the check word: a 1024-byte record has count 3, and its words at 510 and
  // 1022 must equal the check. They are all compared before the first is replaced, so a rejected
  // record keeps its bytes.
  for (size_t k = 1; k < count; ++k) {
    uint8_t* word = bytes + k * stride - 2;
    if (load_u16(word) != check) return false;
  }
  for (size_t k = 1; k < count; ++k) std::memcpy(bytes + k * stride - 2, bytes + offset + 2 * k, 2);
  return true;
}

bool apply_fixups(uint8_t* record, size_t n) { return apply_update_sequence(record, n, "FILE"); }

bool Attribute::has_name(std::u16string_view name) const {
  if (name_length() != name.size()) return false;
  if (name.empty()) return true;
  const size_t offset = load_u16(bytes_.data() + 10);
  if (offset + 2 * name.size() > bytes_.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (load_u16(bytes_.data() + offset + 2 * i) != name[i]) return false;
  return true;
}

std::optional<std::span<const uint8_t>> Attribute::resident_value() const {
  if (bytes_.size() < 24 || non_resident()) return std::nullopt;
  const size_t length = load_u32(bytes_.data() + 16);
  const size_t offset = load_u16(bytes_.data() + 20);
  if (offset > bytes_.size() || length > bytes_.size() - offset) return std::nullopt;
  return bytes_.subspan(offset, length);
}

std::optional<std::span<const uint8_t>> Attribute::mapping_pairs() const {
  if (bytes_.size() < 34 || !non_resident()) return std::nullopt;
  const size_t offset = load_u16(bytes_.data() + 32);
  if (offset >= bytes_.size()) return std::nullopt;
  return bytes_.subspan(offset);
}

// False means a broken list; a visitor that stops early, or bytes that run out without an end
// marker, still give true.
bool walk_attributes(std::span<const uint8_t> record, size_t record_size,
                     const std::function<bool(const Attribute&)>& visit) {
  if (record.size() < 28) return false;
  size_t end = std::min<size_t>(record_size, record.size());
  end = std::min<size_t>(end, load_u32(record.data() + 24));
  size_t pos = load_u16(record.data() + 20);
  while (pos < end && end - pos >= 4) {
    const uint32_t type = load_u32(record.data() + pos);
    if (type == attribute_end) return true;
    // The end marker needs just 4 bytes, so a length is required only once the marker is ruled
    // out.
    if (end - pos < 8) return false;
    const size_t length = load_u32(record.data() + pos + 4);
    // The minimum of 16 lets Attribute read its first header fields and keeps the walk moving; a
    // length of 0 would loop forever.
    if (length < 16 || length > end - pos) return false;
    if (!visit(Attribute(record.subspan(pos, length)))) return true;
    pos += length;
  }
  return true;
}

bool parse_base_attributes(std::span<const uint8_t> record, size_t record_size, MftEntryInfo& info) {
  return walk_attributes(record, record_size, [&](const Attribute& a) {
    const auto bytes = a.bytes();
    switch (a.type()) {
      case attribute_attribute_list:
        info.attribute_list = true;
        return true;
      case attribute_data:
        // Named data streams are passed over, so the size is that of the unnamed stream.
        if (bytes.size() < 24 || a.name_length() != 0) return true;
        if (!a.non_resident()) {
          info.size = load_u32(bytes.data() + 16);
          info.has_size = true;
        } else if (bytes.size() >= 56 && a.first_vcn() == 0) {
          // Taken only from the part that starts at VCN 0; the 56 bytes asked for reach the end of
          // the field at 48.
          info.size = a.data_size();
          info.has_size = true;
        }
        return true;
      default:
        break;
    }
    const auto value = a.resident_value().value_or(std::span<const uint8_t>{});
    if (a.type() == attribute_standard_information && value.size() >= 36) {
      info.created = load_u64(value.data());
      info.modified = load_u64(value.data() + 8);
      info.attributes = load_u32(value.data() + 32);
    } else if (a.type() == attribute_file_name && value.size() >= 66 && value[65] != 2) {
      // Namespace 2, a DOS-only short name, was ruled out above. A name of 5 units needs 66 + 10 =
      // 76 bytes of value; one that does not fit is left out and the walk goes on.
      const uint32_t length = value[64];
      if (length >= 1 && value.size() >= 66 + 2 * size_t{length})
        info.names.push_back({load_u64(value.data()), value.data() + 66, length});
    }
    return true;
  });
}

bool read_record_bytes(uint8_t* record, size_t record_size, MftEntryInfo& info) {
  info.clear();
  if (!apply_fixups(record, record_size)) return false;
  // Passing the fixup check means at least 48 bytes, enough for the flags at 22 and the base
  // reference at 32.
  const uint16_t flags = load_u16(record + 22);
  info.in_use = (flags & 1) != 0;
  info.directory = (flags & 2) != 0;
  // The low 48 bits are the record number, the top 16 its sequence number: 0x0005000000001234
  // gives 0x1234.
  const uint64_t base = load_u64(record + 32) & 0xFFFFFFFFFFFFull;
  info.base_record = base > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(base);
  if (!info.in_use) return true;
  return parse_base_attributes({record, record_size}, record_size, info);
}

namespace {

// Runs in clusters with the running LCN; holes only when allowed.
struct RawRun {
  uint64_t length;
  int64_t lcn;
  bool hole;
};

// The low half of a header byte is the size of the length field, the high half that of the signed
// LCN step. The hex bytes 11 08 64 11 04 F6 00 give 8 clusters at LCN 100, then 4 at 100 - 10 =
// 90.
std::optional<std::vector<RawRun>> decode_raw(std::span<const uint8_t> pairs, bool allow_holes) {
  if (pairs.empty()) return std::nullopt;
  std::vector<RawRun> runs;
  int64_t lcn = 0;
  size_t pos = 0;
  while (pos < pairs.size()) {
    const uint8_t header = pairs[pos++];
    if (header == 0) return runs;
    const size_t length_size = header & 0x0F;
    const size_t offset_size = header >> 4;
    if (length_size < 1 || length_size > 8) return std::nullopt;
    if (offset_size > 8 || (offset_size == 0 && !allow_holes)) return std::nullopt;
    if (pairs.size() - pos < length_size + offset_size) return std::nullopt;
    uint64_t length = 0;
    for (size_t i = 0; i < length_size; ++i) length |= uint64_t{pairs[pos + i]} << (8 * i);
    pos += length_size;
    if (length == 0) return std::nullopt;
    if (offset_size == 0) {
      // A hole leaves lcn alone, so the next step counts from the last real run.
      runs.push_back({length, 0, true});
      continue;
    }
    uint64_t raw = 0;
    for (size_t i = 0; i < offset_size; ++i) raw |= uint64_t{pairs[pos + i]} << (8 * i);
    pos += offset_size;
    // Extends the sign of a short step, so F6 becomes -10. An 8-byte step is already full width,
    // and shifting by 64 would be undefined.
    if (offset_size < 8 && (raw >> (8 * offset_size - 1)) & 1) raw |= ~uint64_t{0} << (8 * offset_size);
    const int64_t delta = static_cast<int64_t>(raw);
    if (__builtin_add_overflow(lcn, delta, &lcn) || lcn < 0) return std::nullopt;
    runs.push_back({length, lcn, false});
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<Extent>> decode_runs(std::span<const uint8_t> pairs, uint64_t cluster_size) {
  auto raw = decode_raw(pairs, false);
  if (!raw) return std::nullopt;
  std::vector<Extent> extents;
  extents.reserve(raw->size());
  for (const RawRun& run : *raw) {
    uint64_t offset, length;
    // With 4096-byte clusters, 8 clusters at LCN 100 become offset 409600 and length 32768. One
    // overflowing product discards the whole list.
    if (__builtin_mul_overflow(static_cast<uint64_t>(run.lcn), cluster_size, &offset) ||
        __builtin_mul_overflow(run.length, cluster_size, &length))
      return std::nullopt;
    extents.push_back({offset, length});
  }
  return extents;
}

std::optional<std::vector<Run>> decode_runs_with_holes(std::span<const uint8_t> pairs) {
  auto raw = decode_raw(pairs, true);
  if (!raw) return std::nullopt;
  std::vector<Run> runs;
  runs.reserve(raw->size());
  for (const RawRun& run : *raw)
    runs.push_back({run.length, run.hole ? std::nullopt : std::optional<uint64_t>(run.lcn)});
  return runs;
}

}  // namespace native::ntfs
