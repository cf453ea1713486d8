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
#include "payload/json.h"
#include "payload/record.h"

namespace native_runtime::disk_space {
struct DiskSpaceState;
}

namespace app::ipc::bodies {

struct DuplicateProgress {
  std::string stage;
  std::uint64_t scanned_files = 0;
  std::uint64_t skipped = 0;
  std::uint64_t checked_files = 0;
  std::uint64_t candidate_files = 0;
  std::uint64_t read_bytes = 0;
  bool truncated = false;
  std::string limit_reason;
  std::uint64_t filtered_files = 0;
  std::uint64_t visited_entries = 0;
  std::uint64_t elapsed_ms = 0;
  std::string cleanup_stage;
  std::uint64_t cleanup_total = 0;
  std::uint64_t cleanup_verified = 0;
  std::uint64_t cleanup_completed = 0;
  std::uint64_t cleanup_succeeded = 0;
  std::uint64_t cleanup_failed = 0;
  std::uint64_t cleanup_bytes = 0;
  std::string cleanup_current;
  std::uint64_t cleanup_elapsed_ms = 0;
};

struct DuplicateRecycleItem {
  std::string path;
  bool ok = false;
  std::optional<std::string> error;
};

struct DuplicateRecycleResult {
  std::uint64_t moved_bytes = 0;
  std::vector<DuplicateRecycleItem> items;
  bool cancelled = false;
  std::uint64_t unprocessed = 0;
  std::uint64_t elapsed_ms = 0;
};

struct DuplicateGroup {
  std::string id;
  payload::Json files;
};

struct DuplicateScanResult {
  std::string scan_id;
  std::string root_path;
  std::vector<DuplicateGroup> groups;
  DuplicateProgress progress;
};

// Managed states, created empty at start-up.
std::shared_ptr<::native_runtime::disk_space::DiskSpaceState> make_disk_space_state();

// Defined by the command layer: the batch-rename stage around the body below.
base::Result<std::uint64_t> batch_rename_files(shell::AppHandle& app, const std::vector<args::RenameEntry>& entries,
                                               bool preview);
base::Status cancel_duplicate_file_scan(const std::string& scan_id);
base::Result<payload::Json> disk_space(shell::AppHandle& app, const CallingWindow& window,
                                       const args::DiskSpaceRequest& request);
base::Result<DuplicateProgress> get_duplicate_file_progress(const std::string& scan_id);
// Defined by the command layer: the batch-rename stage around the body below.
base::Result<std::uint64_t> recover_batch_rename(shell::AppHandle& app, bool preview);
base::Result<DuplicateRecycleResult> recycle_duplicate_files(const std::string& scan_id,
                                                             const std::vector<args::DuplicateRemoval>& selections);
base::Result<DuplicateScanResult> scan_duplicate_files(const std::string& scan_id, const std::string& root_path,
                                                       bool recursive, bool all_drives,
                                                       const std::optional<std::vector<std::string>>& extensions);
// Defined by the command layer: the batch-rename stage around the body below.
base::Result<std::uint64_t> undo_batch_rename(shell::AppHandle& app, bool preview);

// The batch-rename bodies run on the blocking pool under the program-wide
// batch-rename lock, with the application data folder resolved by the shell.
base::Result<std::uint64_t> undo_batch_rename_body(const std::filesystem::path& data_folder, bool preview);
base::Result<std::uint64_t> batch_rename_files_body(const std::filesystem::path& data_folder,
                                                    const std::vector<args::RenameEntry>& entries, bool preview);
base::Result<std::uint64_t> pending_rename_count(const std::filesystem::path& data_folder);
base::Result<std::uint64_t> recover_pending_rename(const std::filesystem::path& data_folder);

}  // namespace app::ipc::bodies

template <>
struct payload::RecordTraits<app::ipc::bodies::DuplicateProgress> {
  static constexpr std::string_view name = "DuplicateProgress";
  static constexpr auto fields =
      std::tuple{payload::field("stage", &app::ipc::bodies::DuplicateProgress::stage),
                 payload::field("scanned_files", &app::ipc::bodies::DuplicateProgress::scanned_files),
                 payload::field("skipped", &app::ipc::bodies::DuplicateProgress::skipped),
                 payload::field("checked_files", &app::ipc::bodies::DuplicateProgress::checked_files),
                 payload::field("candidate_files", &app::ipc::bodies::DuplicateProgress::candidate_files),
                 payload::field("read_bytes", &app::ipc::bodies::DuplicateProgress::read_bytes),
                 payload::field("truncated", &app::ipc::bodies::DuplicateProgress::truncated),
                 payload::field("limit_reason", &app::ipc::bodies::DuplicateProgress::limit_reason),
                 payload::field("filtered_files", &app::ipc::bodies::DuplicateProgress::filtered_files),
                 payload::field("visited_entries", &app::ipc::bodies::DuplicateProgress::visited_entries),
                 payload::field("elapsed_ms", &app::ipc::bodies::DuplicateProgress::elapsed_ms),
                 payload::field("cleanup_stage", &app::ipc::bodies::DuplicateProgress::cleanup_stage),
                 payload::field("cleanup_total", &app::ipc::bodies::DuplicateProgress::cleanup_total),
                 payload::field("cleanup_verified", &app::ipc::bodies::DuplicateProgress::cleanup_verified),
                 payload::field("cleanup_completed", &app::ipc::bodies::DuplicateProgress::cleanup_completed),
                 payload::field("cleanup_succeeded", &app::ipc::bodies::DuplicateProgress::cleanup_succeeded),
                 payload::field("cleanup_failed", &app::ipc::bodies::DuplicateProgress::cleanup_failed),
                 payload::field("cleanup_bytes", &app::ipc::bodies::DuplicateProgress::cleanup_bytes),
                 payload::field("cleanup_current", &app::ipc::bodies::DuplicateProgress::cleanup_current),
                 payload::field("cleanup_elapsed_ms", &app::ipc::bodies::DuplicateProgress::cleanup_elapsed_ms)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::DuplicateRecycleItem> {
  static constexpr std::string_view name = "DuplicateRecycleItem";
  static constexpr auto fields = std::tuple{payload::field("path", &app::ipc::bodies::DuplicateRecycleItem::path),
                                            payload::field("ok", &app::ipc::bodies::DuplicateRecycleItem::ok),
                                            payload::field("error", &app::ipc::bodies::DuplicateRecycleItem::error)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::DuplicateRecycleResult> {
  static constexpr std::string_view name = "DuplicateRecycleResult";
  static constexpr auto fields =
      std::tuple{payload::field("moved_bytes", &app::ipc::bodies::DuplicateRecycleResult::moved_bytes),
                 payload::field("items", &app::ipc::bodies::DuplicateRecycleResult::items),
                 payload::field("cancelled", &app::ipc::bodies::DuplicateRecycleResult::cancelled),
                 payload::field("unprocessed", &app::ipc::bodies::DuplicateRecycleResult::unprocessed),
                 payload::field("elapsed_ms", &app::ipc::bodies::DuplicateRecycleResult::elapsed_ms)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::DuplicateGroup> {
  static constexpr std::string_view name = "DuplicateGroup";
  static constexpr auto fields = std::tuple{payload::field("id", &app::ipc::bodies::DuplicateGroup::id),
                                            payload::field("files", &app::ipc::bodies::DuplicateGroup::files)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::DuplicateScanResult> {
  static constexpr std::string_view name = "DuplicateScanResult";
  static constexpr auto fields =
      std::tuple{payload::field("scan_id", &app::ipc::bodies::DuplicateScanResult::scan_id),
                 payload::field("root_path", &app::ipc::bodies::DuplicateScanResult::root_path),
                 payload::field("groups", &app::ipc::bodies::DuplicateScanResult::groups),
                 payload::field("progress", &app::ipc::bodies::DuplicateScanResult::progress)};
};
