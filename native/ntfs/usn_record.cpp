/*
 * Parses a journal read buffer in one forward pass, stepping by each record's own length and
 * appending the version-2 records to the caller's vector.
 */
#include "ntfs/usn_record.h"

#include "ntfs/record.h"

namespace native::ntfs {

int64_t parse_usn_records(std::span<const uint8_t> bytes, std::vector<UsnRecord>& records) {
  if (bytes.size() < 8) return -1;
  const auto next = static_cast<int64_t>(load_u64(bytes.data()));
  size_t pos = 8;
  // A length never exceeds what is left, so this subtraction cannot wrap; a tail under 60 bytes
  // ends the loop without an error.
  while (bytes.size() - pos >= usn_record_minimum) {
    const uint8_t* r = bytes.data() + pos;
    const size_t length = load_u32(r);
    // Records parsed before the bad one stay in the vector when -1 is returned.
    if (length < usn_record_minimum || length > bytes.size() - pos) return -1;
    const size_t name_bytes = load_u16(r + 56);
    const size_t name_offset = load_u16(r + 58);
    if (load_u16(r + 4) == 2 && name_offset + name_bytes <= length && name_bytes % 2 == 0) {
      UsnRecord record;
      record.file_reference = load_u64(r + 8);
      record.parent_reference = load_u64(r + 16);
      record.usn = static_cast<int64_t>(load_u64(r + 24));
      record.time_stamp = static_cast<int64_t>(load_u64(r + 32));
      record.reason = load_u32(r + 40);
      record.attributes = load_u32(r + 52);
      record.name = r + name_offset;
      record.name_length = static_cast<uint32_t>(name_bytes / 2);
      records.push_back(record);
    }
    pos += length;
  }
  return next;
}

}  // namespace native::ntfs
