#pragma once
// The rename engine: a planned batch moves in two phases through a hidden
// name beside each source, with the pending journal written durably before
// each phase, so a batch ends wholly at its new names or wholly at its old
// ones, also after a crash, once recovery has run. No move ever replaces a
// file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/batch_rename/journal.h"
#include "native_runtime/batch_rename/plan.h"

namespace os {
class Env;
}

namespace native_runtime::batch_rename {

inline constexpr std::string_view kRecoveryRequired = "batch-rename:recovery-required";
inline constexpr std::string_view kRequiresNtfs = "batch-rename:requires-ntfs";
inline constexpr std::string_view kChangedOrMissing = "File changed or is missing: ";
inline constexpr std::string_view kCannotVerifyIdentity = "Cannot verify file identity: ";
inline constexpr std::string_view kRecoveryPending = "; Recovery pending: ";

// Places where a test steps in; empty in the program.
struct RenameHooks {
  // The staging moves are done; the publishing moves come next.
  std::function<void()> before_publishing;
};

// None when nothing is at the path; a folder or a link is refused, and so is
// a file with more than one link.
base::Result<std::optional<FileIdentity>> capture_file_identity(os::Env& env, const std::filesystem::path& path);
// Every source on a file system that keeps inode numbers and renames without
// replacing (ext2/3/4, xfs, btrfs, f2fs, jfs, ntfs3, tmpfs), and a single file.
base::Status check_rename_volume(os::Env& env, std::span<const PlannedRename> plan);
// renameat2 with RENAME_NOREPLACE in the held folders: never replaces, never
// copies or links; "origin → destination: system text" on failure.
base::Status move_file_write_through(os::Env& env, const std::filesystem::path& origin,
                                     const std::filesystem::path& destination);

// Recovery's step for one move: done when the file is already at
// `destination`, moved when it is at `origin`, refused otherwise.
base::Status check_move_identity(os::Env& env, const std::filesystem::path& origin,
                                 const std::filesystem::path& destination, const FileIdentity& identity);
// The two phases of a written "Staging" journal: every source to its
// temporary, "Publishing", every temporary to its target, "Committed".
base::Status apply_rename_moves(os::Env& env, Journal& journal, const std::filesystem::path& journal_path,
                                const RenameHooks& hooks = {});
// A "Committed" journal settled: the undo journal written (or, for an undo
// batch, removed), then the pending journal removed.
base::Status publish_rename_journal(os::Env& env, const std::filesystem::path& data_folder, const Journal& journal);

// One batch; in undo mode `undo` holds one entry per pair.
base::Status run_rename_journal(os::Env& env, const std::filesystem::path& data_folder,
                                std::span<const PlannedRename> plan, std::optional<std::span<const UndoEntry>> undo,
                                const RenameHooks& hooks = {});
// Settles a pending journal: the number of its moves, 0 without one.
base::Result<std::uint64_t> recover_pending_rename(os::Env& env, const std::filesystem::path& data_folder);
// The preview of recovery: the number of pending moves, 0 without a journal.
base::Result<std::uint64_t> pending_rename_count(os::Env& env, const std::filesystem::path& data_folder);

}  // namespace native_runtime::batch_rename
