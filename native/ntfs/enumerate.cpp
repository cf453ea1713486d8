#include "ntfs/enumerate.h"

#include <cstring>

namespace native::ntfs {

namespace {

constexpr uint32_t root_record = 5;
constexpr uint32_t first_user_record = 16;

}  // namespace

int enumerate_mft(RecordSource& reader, void* context, ntfs_mft_entry_fn on_entry, ntfs_cancel_fn cancelled) {
  if (!reader.is_open()) return -2;
  MftEntryInfo info;
  uint16_t name[255];  // names are copied out: in the record they may be unaligned
  while (reader.next_batch()) {
    const size_t count = reader.batch_record_count();
    for (size_t i = 0; i < count; ++i) {
      if (i % 128 == 0 && cancelled(context)) return 1;
      if (!reader.read_record(i, info) || !info.in_use) continue;
      const uint32_t number = reader.batch_first_record() + static_cast<uint32_t>(i);
      const uint32_t key = info.base_record != 0 ? info.base_record : number;
      if (key < first_user_record && key != root_record) continue;
      ntfs_mft_entry entry{};
      entry.record = number;
      entry.base_record = info.base_record;
      entry.size = info.size;
      entry.modified = info.modified;
      entry.attributes = info.attributes;
      entry.directory = info.directory;
      entry.has_size = info.has_size;
      entry.attribute_list = info.attribute_list;
      for (const FileName& n : info.names) {
        if (n.length < 1 || n.length > 255) continue;
        std::memcpy(name, n.name, 2 * size_t{n.length});
        entry.parent = n.parent;
        entry.name = name;
        entry.name_length = n.length;
        if (on_entry(context, &entry) == 0) return 1;
      }
      if (info.names.empty() &&
          (info.attribute_list || (info.base_record != 0 && info.has_size))) {
        entry.parent = 0;
        entry.name = nullptr;
        entry.name_length = 0;
        if (on_entry(context, &entry) == 0) return 1;
      }
    }
  }
  return reader.error_text().empty() ? 0 : -3;
}

}  // namespace native::ntfs
