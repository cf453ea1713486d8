#include "ntfs/file_record.h"

#include <cstring>
#include <vector>

#include "ntfs/volume.h"

namespace native::ntfs {

int read_file_record(const std::string& volume, uint64_t file_reference, void* context,
                     ntfs_file_record_fn on_record) {
  auto opened = Volume::open(volume);
  if (!opened) return -2;
  const uint64_t number = file_reference & 0xFFFFFFFFFFFFull;
  if (number >= opened->record_count()) return 2;
  auto record = opened->read_record(number);
  if (!record) return -3;
  const uint16_t flags = load_u16(record->data() + 22);
  const bool base = (load_u64(record->data() + 32) & 0xFFFFFFFFFFFFull) == 0;
  if ((flags & 1) == 0 || !base || load_u16(record->data() + 16) != (file_reference >> 48)) return 2;
  auto file = opened->file_attributes(number, std::move(*record));
  if (!file) return -3;

  ntfs_file_record out{};
  out.in_use = 1;
  out.directory = (flags & 2) != 0;
  std::vector<std::u16string> names;
  std::vector<uint64_t> parents;
  for (const Attribute& a : file->attributes) {
    auto value = a.resident_value();
    if (!value) continue;
    if (a.type() == attribute_standard_information && value->size() >= 36) {
      out.attributes = load_u32(value->data() + 32);
    } else if (a.type() == attribute_reparse_point && value->size() >= 4) {
      out.reparse_tag = load_u32(value->data());
    } else if (a.type() == attribute_file_name && value->size() >= 66 && (*value)[65] != 2) {
      const size_t length = (*value)[64];
      if (length < 1 || value->size() < 66 + 2 * length) continue;
      std::u16string name(length, u'\0');
      std::memcpy(name.data(), value->data() + 66, 2 * length);
      names.push_back(std::move(name));
      parents.push_back(load_u64(value->data()));
    }
  }
  std::vector<ntfs_file_name_entry> entries;
  for (size_t i = 0; i < names.size(); ++i)
    entries.push_back({parents[i], reinterpret_cast<const uint16_t*>(names[i].data()), names[i].size()});
  out.names = entries.data();
  out.name_count = entries.size();
  on_record(context, &out);
  return 0;
}

}  // namespace native::ntfs
