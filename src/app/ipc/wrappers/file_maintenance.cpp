// Wrappers of the commands of the file maintenance tools (disk space, duplicates, batch rename):
// argument keys in reading order, injected values included.
#include "app/ipc/bodies/file_maintenance.h"

#include "app/ipc/wrapper.h"

namespace app::ipc::wrappers {

PLOVARIX_ASYNC_COMMAND(batch_rename_files, "app", "entries", "preview")
PLOVARIX_SYNC_COMMAND(cancel_duplicate_file_scan, "scanId")
PLOVARIX_ASYNC_COMMAND(disk_space, "app", "window", "request")
PLOVARIX_SYNC_COMMAND(get_duplicate_file_progress, "scanId")
PLOVARIX_ASYNC_COMMAND(recover_batch_rename, "app", "preview")
PLOVARIX_ASYNC_COMMAND(recycle_duplicate_files, "scanId", "selections")
PLOVARIX_ASYNC_COMMAND(scan_duplicate_files, "scanId", "rootPath", "recursive", "allDrives", "extensions")
PLOVARIX_ASYNC_COMMAND(undo_batch_rename, "app", "preview")

}  // namespace app::ipc::wrappers
