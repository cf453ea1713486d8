// The flat C entry points: arguments checked, every failure turned into a result.
#include <cstring>
#include <string>

#include "ntfs/enumerate.h"
#include "ntfs/file_record.h"
#include "ntfs/journal_reader.h"
#include "ntfs/mft_reader.h"
#include "ntfs/ntfs.h"

using namespace native::ntfs;

namespace {

bool is_volume(const char* volume) { return volume != nullptr && volume[0] != '\0'; }

}  // namespace

extern "C" int ntfs_enumerate_mft(const char* volume, void* context, ntfs_mft_entry_fn on_entry,
                                  ntfs_cancel_fn cancelled) {
  if (!is_volume(volume) || on_entry == nullptr || cancelled == nullptr) return -1;
  try {
    MftReader reader(volume, {.read_slots = 4, .use_bitmap = true});
    if (!reader.is_open()) return -2;
    return enumerate_mft(reader, context, on_entry, cancelled);
  } catch (...) {
    return -4;
  }
}

extern "C" int ntfs_query_journal(const char* volume, ntfs_journal_info* info) {
  if (!is_volume(volume) || info == nullptr) return 0;
  try {
    auto state = query_journal(volume);
    if (!state) return 0;
    *info = {state->journal_id, state->lowest_valid_usn, state->next_usn};
    return 1;
  } catch (...) {
    return 0;
  }
}

extern "C" int ntfs_read_journal(const char* volume, uint64_t journal_id, int64_t first_usn, int64_t end_usn,
                                 void* context, ntfs_journal_entry_fn on_entry, ntfs_cancel_fn cancelled,
                                 int64_t* usn_reached) {
  if (!is_volume(volume) || on_entry == nullptr || cancelled == nullptr || usn_reached == nullptr ||
      first_usn < 0 || end_usn < first_usn)
    return -1;
  try {
    JournalReader reader(volume, journal_id);
    if (!reader.is_open()) return -2;
    return read_journal(reader, first_usn, end_usn, context, on_entry, cancelled, usn_reached);
  } catch (...) {
    return -4;
  }
}

extern "C" int ntfs_read_file_record(const char* volume, uint64_t file_reference, void* context,
                                     ntfs_file_record_fn on_record) {
  if (!is_volume(volume) || on_record == nullptr) return -1;
  try {
    return read_file_record(volume, file_reference, context, on_record);
  } catch (...) {
    return -4;
  }
}
