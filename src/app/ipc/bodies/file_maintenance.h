#pragma once
// Bodies of the commands of the file maintenance tools (disk space, duplicates, batch rename). The command wrappers
// read the arguments and call these; each returns its answer or an error text.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/argument_records.h"
#include "app/ipc/body_types.h"
#include "base/result.h"
#include "native_runtime/duplicate_files/records.h"
#include "native_runtime/duplicate_files/recycling.h"
#include "payload/json.h"
#include "payload/record.h"

namespace native_runtime::disk_space {
class DiskSpaceState;
}
namespace os {
class Env;
}
namespace app::services {
struct DesktopServices;
}

namespace app::ipc::bodies {

// Managed states, created empty at start-up.
std::shared_ptr<::native_runtime::disk_space::DiskSpaceState> make_disk_space_state(os::Env& env);
// The exit step that stops a running disk-space scan and drops its result.
void install_file_maintenance_services(::app::services::DesktopServices& services);

// Defined by the command layer: the batch-rename stage around the body below.
// The rename commands and the duplicate recycling change the user's files:
// only the main window may ask ("forbidden" for every other).
base::Result<std::uint64_t> batch_rename_files(shell::AppHandle& app, const CallingWindow& window,
                                               const std::vector<args::RenameEntry>& entries, bool preview);
// Null whatever happened.
base::Status cancel_duplicate_file_scan(os::Env& env, const std::string& scan_id);
base::Result<payload::Json> disk_space(shell::AppHandle& app, const CallingWindow& window,
                                       const args::DiskSpaceRequest& request);
base::Result<::native_runtime::duplicate_files::DuplicateScanProgress> get_duplicate_file_progress(
    const std::string& scan_id);
// Defined by the command layer: the batch-rename stage around the body below.
base::Result<std::uint64_t> recover_batch_rename(shell::AppHandle& app, const CallingWindow& window, bool preview);
base::Result<::native_runtime::duplicate_files::DuplicateRecycleResult> recycle_duplicate_files(
    shell::AppHandle& app, const CallingWindow& window, const std::string& scan_id,
    const std::vector<args::DuplicateRemoval>& selections);
base::Result<::native_runtime::duplicate_files::DuplicateScanResult> scan_duplicate_files(
    shell::AppHandle& app, const std::string& scan_id, const std::string& root_path, bool recursive, bool all_drives,
    const std::optional<std::vector<std::string>>& extensions);
// Defined by the command layer: the batch-rename stage around the body below.
base::Result<std::uint64_t> undo_batch_rename(shell::AppHandle& app, const CallingWindow& window, bool preview);

// The batch-rename bodies run on the blocking pool under the program-wide
// batch-rename lock, with the application data folder resolved by the shell.
base::Result<std::uint64_t> undo_batch_rename_body(os::Env& env, const std::filesystem::path& data_folder,
                                                   bool preview);
base::Result<std::uint64_t> batch_rename_files_body(os::Env& env, const std::filesystem::path& data_folder,
                                                    const std::vector<args::RenameEntry>& entries, bool preview);
base::Result<std::uint64_t> pending_rename_count(os::Env& env, const std::filesystem::path& data_folder);
base::Result<std::uint64_t> recover_pending_rename(os::Env& env, const std::filesystem::path& data_folder);

}  // namespace app::ipc::bodies
