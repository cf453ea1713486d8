#pragma once
// One file's record looked up by its file reference, for opening by id.
#include <cstdint>
#include <string>

#include "ntfs/ntfs.h"

namespace native::ntfs {

// The results of ntfs_read_file_record (arguments already checked).
int read_file_record(const std::string& volume, uint64_t file_reference, void* context,
                     ntfs_file_record_fn on_record);

}  // namespace native::ntfs
