/*
 * Turns record numbers into file contents on an open NTFS volume or image. Opening reads the
 * layout and the table's extents once; after that a record number is mapped through those extents
 * to disk bytes, which are read and fixed up. A base record's attributes are gathered with those
 * of its extension records, a stream is assembled from them, and its bytes are read through its
 * cluster runs. Looking a name up in a folder uses the whole chain, reading index blocks as a
 * stream. Reads pass explicit offsets, so calls share no file position.
 */
#include "ntfs/volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <set>
#include <utility>

#include "ntfs/volume_device.h"

namespace native::ntfs {

namespace {

constexpr std::u16string_view index_name = u"$I30";
constexpr size_t max_index_blocks = 1 << 20;
constexpr uint64_t max_attribute_list_size = 1 << 24;

// Looks for `name` among the index entries in [begin, end) of `bytes`; the
// subnode VCNs go to `children`. False when the entries are malformed.
bool scan_index_entries(std::span<const uint8_t> bytes, size_t begin, size_t end, std::u16string_view name,
                        std::optional<uint64_t>& found, std::vector<uint64_t>& children) {
  end = std::min(end, bytes.size());
  size_t pos = begin;
  while (pos < end && end - pos >= 16) {
    const uint8_t* entry = bytes.data() + pos;
    const size_t length = load_u16(entry + 8);
    const size_t key_length = load_u16(entry + 10);
    const uint16_t flags = load_u16(entry + 12);
    if (length < 16 || length > end - pos) return false;
    // An entry with a subnode keeps the child's VCN in its last 8 bytes, so it needs at least 16 +
    // 8 bytes. This comes before the end test because the closing entry has no key but may still
    // have a child.
    if (flags & 1) {
      if (length < 24) return false;
      children.push_back(load_u64(entry + length - 8));
    }
    if (flags & 2) return true;
    // The key is a file name attribute: 66 fixed bytes, with the length in UTF-16 units at byte
    // 64, then the name. A 5-unit name therefore needs a key of at least 76 bytes.
    if (key_length >= 66 && 16 + key_length <= length) {
      const uint8_t* key = entry + 16;
      const size_t units = key[64];
      if (units == name.size() && 66 + 2 * units <= key_length) {
        bool same = true;
        for (size_t i = 0; i < units && same; ++i) same = load_u16(key + 66 + 2 * i) == name[i];
        if (same) {
          // The whole 64-bit reference is returned, with the sequence number still in its top 16
          // bits.
          found = load_u64(entry);
          return true;
        }
      }
    }
    pos += length;
  }
  return true;
}

}  // namespace

std::expected<Volume, std::string> Volume::open(const std::string& path) {
  // The descriptor belongs to this function until a Volume takes it over, so both failure paths
  // below close it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("open volume failed, error " + std::to_string(errno));
  const ReadAt read = [fd](uint64_t offset, uint8_t* buffer, size_t length, int& error) {
    const long long n = read_at(fd, offset, buffer, length);
    // A short read leaves errno unset, so it is reported as EIO.
    error = n < 0 ? errno : EIO;
    return n == static_cast<long long>(length);
  };
  auto layout = read_volume_layout(read);
  if (!layout) {
    ::close(fd);
    return std::unexpected(layout.error());
  }
  // One extra sector makes room for record 0 rounded up to whole sectors.
  std::vector<uint8_t> buffer(layout->record_size + layout->sector_size);
  auto table = read_table_start(read, *layout, buffer.data());
  if (!table) {
    ::close(fd);
    return std::unexpected(table.error());
  }
  return Volume(fd, *layout, std::move(table->location));
}

Volume::Volume(int fd, VolumeLayout layout, MftLocation location)
    : fd_(fd),
      layout_(layout),
      extents_(std::move(location.extents)),
      valid_data_length_(location.valid_data_length) {}

Volume::Volume(Volume&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      layout_(other.layout_),
      extents_(std::move(other.extents_)),
      valid_data_length_(other.valid_data_length_) {}

Volume::~Volume() {
  if (fd_ >= 0) ::close(fd_);
}

bool Volume::read_exact(uint64_t offset, uint8_t* buffer, size_t length) const {
  return read_at(fd_, offset, buffer, length) == static_cast<long long>(length);
}

std::optional<std::vector<uint8_t>> Volume::read_record(uint64_t number) const {
  if (number >= record_count()) return std::nullopt;
  // A record can straddle two extents; its pieces are read one after another into a single buffer.
  // The fixups run only once the record is complete, since they check and restore the end of each
  // of its sectors.
  auto pieces = table_pieces(extents_, number * layout_.record_size, layout_.record_size);
  if (pieces.empty()) return std::nullopt;
  std::vector<uint8_t> record(layout_.record_size);
  size_t at = 0;
  for (const Extent& piece : pieces) {
    if (!read_exact(piece.offset, record.data() + at, piece.length)) return std::nullopt;
    at += piece.length;
  }
  if (!apply_fixups(record.data(), record.size())) return std::nullopt;
  return record;
}

std::optional<FileAttributes> Volume::file_attributes(uint64_t number, std::vector<uint8_t> base) const {
  FileAttributes file;
  // Attributes point into the records' bytes. Growing the outer vector moves the inner vectors but
  // not their heap storage, so pointers taken earlier stay valid.
  file.records.push_back(std::move(base));
  const size_t size = layout_.record_size;
  if (!walk_attributes(file.records[0], size, [&](const Attribute& a) {
        file.attributes.push_back(a);
        return true;
      }))
    return std::nullopt;
  auto list = stream_of(file, attribute_attribute_list, u"");
  // Without an attribute list, everything is in the base record.
  if (!list) return file;
  if (list->size > max_attribute_list_size) return std::nullopt;
  auto bytes = list->resident ? std::optional(list->value) : read_stream(*list, 0, list->size);
  if (!bytes) return std::nullopt;
  // The list also names the base record, whose attributes are already collected, and can name one
  // extension several times; the set makes each record count once.
  std::set<uint64_t> seen{number};
  for (size_t pos = 0; bytes->size() - pos >= 26;) {
    const uint8_t* entry = bytes->data() + pos;
    const size_t length = load_u16(entry + 4);
    if (length < 26 || length > bytes->size() - pos) break;
    pos += length;
    // The low 48 bits are the record number and the top 16 the sequence number: 0x0005000000000123
    // means record 0x123.
    const uint64_t record = load_u64(entry + 16) & 0xFFFFFFFFFFFFull;
    if (!seen.insert(record).second) continue;
    auto extension = read_record(record);
    // An extension record names its base at byte 32. If that is not this file, the list and the
    // table disagree, and the whole file is given up rather than mixed with another's attributes.
    if (!extension || (load_u64(extension->data() + 32) & 0xFFFFFFFFFFFFull) != number) return std::nullopt;
    file.records.push_back(std::move(*extension));
    if (!walk_attributes(file.records.back(), size, [&](const Attribute& a) {
          if (a.type() != attribute_attribute_list) file.attributes.push_back(a);
          return true;
        }))
      return std::nullopt;
  }
  return file;
}

// A resident attribute is the whole stream and is returned at once. A non-resident one may be
// split over several records, so its parts are collected, sorted by first VCN and joined into one
// run list.
std::optional<Stream> Volume::stream_of(const FileAttributes& file, uint32_t type, std::u16string_view name) const {
  std::vector<const Attribute*> parts;
  for (const Attribute& a : file.attributes) {
    if (a.type() != type || !a.has_name(name)) continue;
    if (!a.non_resident()) {
      auto value = a.resident_value();
      if (!value) return std::nullopt;
      Stream stream;
      stream.resident = true;
      stream.value.assign(value->begin(), value->end());
      stream.size = stream.initialized = value->size();
      return stream;
    }
    if (!a.has_non_resident_header()) return std::nullopt;
    parts.push_back(&a);
  }
  if (parts.empty()) return std::nullopt;
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Attribute* x, const Attribute* y) { return x->first_vcn() < y->first_vcn(); });
  Stream stream;
  // Only the part that starts at VCN 0 carries the stream's sizes, and after sorting it is in
  // front.
  stream.size = parts.front()->data_size();
  stream.initialized = std::min(parts.front()->initialized_size(), stream.size);
  uint64_t vcn = 0;
  for (const Attribute* part : parts) {
    auto pairs = part->mapping_pairs();
    auto runs = pairs ? decode_runs_with_holes(*pairs) : std::nullopt;
    // Each part must begin where the previous runs ended: after 100 clusters the next part has to
    // start at VCN 100. A gap, an overlap or a repeated part makes the stream malformed.
    if (part->first_vcn() != vcn || !runs) return std::nullopt;
    for (const Run& run : *runs) vcn += run.length;
    stream.runs.insert(stream.runs.end(), runs->begin(), runs->end());
  }
  if (parts.front()->first_vcn() != 0) return std::nullopt;
  return stream;
}

std::optional<std::vector<uint8_t>> Volume::read_stream(const Stream& stream, uint64_t offset,
                                                        uint64_t length) const {
  if (offset >= stream.size) return std::vector<uint8_t>{};
  length = std::min(length, stream.size - offset);
  // The buffer starts as zeros, and holes and bytes past the initialized size are simply left that
  // way. With size 10000 and initialized 5000, a read of 8192 bytes at 4096 is cut to 5904; 904
  // come from the disk and 5000 stay zero.
  std::vector<uint8_t> out(length, 0);
  if (stream.resident) {
    std::memcpy(out.data(), stream.value.data() + offset, length);
    return out;
  }
  const uint64_t cluster = layout_.cluster_size;
  const uint64_t readable_end = std::min(offset + length, stream.initialized);
  uint64_t run_start = 0;
  for (const Run& run : stream.runs) {
    if (run_start >= readable_end) break;
    uint64_t run_bytes;
    if (__builtin_mul_overflow(run.length, cluster, &run_bytes)) return std::nullopt;
    const uint64_t run_end = run_start + run_bytes;
    const uint64_t from = std::max(offset, run_start);
    const uint64_t to = std::min(readable_end, run_end);
    // Runs that end before the offset give an empty range, and a run without an LCN is a hole;
    // neither touches the disk, but both still advance run_start.
    if (from < to && run.lcn) {
      const uint64_t disk = *run.lcn * cluster + (from - run_start);
      if (!read_exact(disk, out.data() + (from - offset), to - from)) return std::nullopt;
    }
    run_start = run_end;
  }
  if (run_start < readable_end) return std::nullopt;  // the runs end before the data
  return out;
}

// None means either that the name is absent or that the folder could not be read; callers cannot
// tell the two apart.
std::optional<uint64_t> Volume::find_in_directory(uint64_t folder, std::u16string_view name) const {
  auto record = read_record(folder);
  if (!record) return std::nullopt;
  auto file = file_attributes(folder, std::move(*record));
  if (!file) return std::nullopt;
  auto root = stream_of(*file, attribute_index_root, index_name);
  if (!root || !root->resident || root->value.size() < 32) return std::nullopt;
  const std::vector<uint8_t>& value = root->value;
  const uint32_t block_size = load_u32(value.data() + 8);
  std::optional<uint64_t> found;
  std::vector<uint64_t> children;
  // Both offsets are counted from the node header, which follows the root's first 16 bytes.
  const size_t begin = 16 + size_t{load_u32(value.data() + 16)};
  const size_t end = 16 + size_t{load_u32(value.data() + 20)};
  if (!scan_index_entries(value, begin, end, name, found, children)) return std::nullopt;
  // A small folder fits in the root alone, so without children the answer is already final.
  if (found || children.empty()) return found;

  auto allocation = stream_of(*file, attribute_index_allocation, index_name);
  if (!allocation || block_size < 512 || block_size > 65536) return std::nullopt;
  // Index VCNs count clusters when a block is at least one cluster, else 512-byte units. With
  // 4096-byte blocks, VCN 8 is byte 32768 on 4096-byte clusters but byte 4096 on 64 KiB clusters.
  const uint64_t vcn_size = block_size >= layout_.cluster_size ? layout_.cluster_size : 512;
  std::deque<uint64_t> queue(children.begin(), children.end());
  std::set<uint64_t> visited;
  // Every child is visited, breadth first, without using the index's sort order, so no collation
  // rules are needed here. The visited set stops a damaged index that points back to itself from
  // looping, and its size caps the work.
  while (!queue.empty() && visited.size() < max_index_blocks) {
    const uint64_t vcn = queue.front();
    queue.pop_front();
    if (!visited.insert(vcn).second) continue;
    uint64_t offset;
    if (__builtin_mul_overflow(vcn, vcn_size, &offset)) return std::nullopt;
    auto block = read_stream(*allocation, offset, block_size);
    // read_stream shortens a read at the stream's end, so a block that is cut off shows up as a
    // wrong size.
    if (!block || block->size() != block_size || !apply_update_sequence(block->data(), block->size(), "INDX"))
      return std::nullopt;
    children.clear();
    // In a block the node header sits at byte 24, and the entry offsets count from there.
    const size_t header = 24;
    const size_t first = header + size_t{load_u32(block->data() + header)};
    const size_t last = header + size_t{load_u32(block->data() + header + 4)};
    if (!scan_index_entries(*block, first, last, name, found, children)) return std::nullopt;
    if (found) return found;
    queue.insert(queue.end(), children.begin(), children.end());
  }
  return std::nullopt;
}

}  // namespace native::ntfs
