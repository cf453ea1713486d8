// Bodies of disk space, duplicate files and batch renames, and the managed state DiskSpaceState, created empty.
#include "app/ipc/bodies/file_maintenance.h"

PLOVARIX_NOT_BUILT_YET("cancel_duplicate_file_scan", "disk_space", "get_duplicate_file_progress",
                       "recycle_duplicate_files", "scan_duplicate_files", "undo_batch_rename", "batch_rename_files",
                       "recover_batch_rename")

namespace native_runtime::disk_space {
// Stand-in until its service lands.
struct DiskSpaceState {};
}  // namespace native_runtime::disk_space

namespace app::ipc::bodies {

std::shared_ptr<::native_runtime::disk_space::DiskSpaceState> make_disk_space_state() {
  return std::make_shared<::native_runtime::disk_space::DiskSpaceState>();
}

base::Result<std::uint64_t> undo_batch_rename_body(const std::filesystem::path&, bool) {
  return not_built("undo_batch_rename");
}

base::Result<std::uint64_t> batch_rename_files_body(const std::filesystem::path&, const std::vector<args::RenameEntry>&,
                                                    bool) {
  return not_built("batch_rename_files");
}

base::Result<std::uint64_t> pending_rename_count(const std::filesystem::path&) {
  return not_built("recover_batch_rename");
}

base::Result<std::uint64_t> recover_pending_rename(const std::filesystem::path&) {
  return not_built("recover_batch_rename");
}

base::Status cancel_duplicate_file_scan(const std::string&) { return not_built("cancel_duplicate_file_scan"); }

base::Result<payload::Json> disk_space(shell::AppHandle&, const CallingWindow&, const args::DiskSpaceRequest&) {
  return not_built("disk_space");
}

base::Result<DuplicateProgress> get_duplicate_file_progress(const std::string&) {
  return not_built("get_duplicate_file_progress");
}

base::Result<DuplicateRecycleResult> recycle_duplicate_files(const std::string&,
                                                             const std::vector<args::DuplicateRemoval>&) {
  return not_built("recycle_duplicate_files");
}

base::Result<DuplicateScanResult> scan_duplicate_files(const std::string&, const std::string&, bool, bool,
                                                       const std::optional<std::vector<std::string>>&) {
  return not_built("scan_duplicate_files");
}

}  // namespace app::ipc::bodies
