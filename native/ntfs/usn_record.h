#pragma once
// Change records as a journal read returns them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace native::ntfs {

// The smallest record: the header up to the name.
inline constexpr size_t usn_record_minimum = 60;

// One change record, parsed in place: the name points into the buffer.
struct UsnRecord {
  uint64_t file_reference = 0;
  uint64_t parent_reference = 0;
  int64_t usn = 0;
  uint32_t reason = 0;
  uint32_t attributes = 0;
  const uint8_t* name = nullptr;
  uint32_t name_length = 0;  // in UTF-16 units
  int64_t time_stamp = 0;
};

// A read buffer: the next USN in its first 8 bytes, then version-2 records
// (other versions are skipped). The next USN, or -1 when malformed.
int64_t parse_usn_records(std::span<const uint8_t> bytes, std::vector<UsnRecord>& records);

}  // namespace native::ntfs
