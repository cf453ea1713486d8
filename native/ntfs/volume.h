#pragma once
// Random access to the files of a volume by record number: their attributes
// (following the attribute list), their streams (holes read as zeros) and the
// entries of a folder's $I30 index.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/record.h"
#include "ntfs/volume_layout.h"

namespace native::ntfs {

// All attributes of one file; they point into `records`, which own the bytes.
struct FileAttributes {
  std::vector<std::vector<uint8_t>> records;  // base record first
  std::vector<Attribute> attributes;
};

// A data stream located on the volume.
struct Stream {
  bool resident = false;
  std::vector<uint8_t> value;  // resident bytes
  std::vector<Run> runs;       // from VCN 0, in order
  uint64_t size = 0;
  uint64_t initialized = 0;
};

class Volume {
 public:
  // Opens `path` read-only; the error is the reader's set-up text.
  static std::expected<Volume, std::string> open(const std::string& path);
  Volume(Volume&& other) noexcept;
  Volume& operator=(Volume&&) = delete;
  ~Volume();

  const VolumeLayout& layout() const { return layout_; }
  uint64_t record_count() const { return valid_data_length_ / layout_.record_size; }

  // A record by number, fixed up; none when outside the table, unreadable or damaged.
  std::optional<std::vector<uint8_t>> read_record(uint64_t number) const;
  // The base record's attributes and those of its extension records.
  std::optional<FileAttributes> file_attributes(uint64_t number, std::vector<uint8_t> base) const;
  // The stream of `type` named `name` among the attributes; none when absent or malformed.
  std::optional<Stream> stream_of(const FileAttributes& file, uint32_t type, std::u16string_view name) const;
  // Up to `length` bytes of the stream at `offset` (fewer at its end).
  std::optional<std::vector<uint8_t>> read_stream(const Stream& stream, uint64_t offset, uint64_t length) const;
  // The file reference that the folder's index holds for `name` (exact units).
  std::optional<uint64_t> find_in_directory(uint64_t folder, std::u16string_view name) const;

 private:
  Volume(int fd, VolumeLayout layout, MftLocation location);
  bool read_exact(uint64_t offset, uint8_t* buffer, size_t length) const;

  int fd_;
  VolumeLayout layout_;
  std::vector<Extent> extents_;
  uint64_t valid_data_length_;
};

}  // namespace native::ntfs
