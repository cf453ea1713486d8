#pragma once
// The enumeration behind ntfs_enumerate_mft, over any record source.
#include "ntfs/mft_reader.h"
#include "ntfs/ntfs.h"

namespace native::ntfs {

// Hands every name of every in-use record (keys below 16 left out, except
// the root folder) to `on_entry`; the results of ntfs_enumerate_mft.
int enumerate_mft(RecordSource& reader, void* context, ntfs_mft_entry_fn on_entry, ntfs_cancel_fn cancelled);

}  // namespace native::ntfs
