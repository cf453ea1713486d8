/*
 * Renames a batch of files so that a crash at any step can be finished or rolled back later.
 * run_rename_journal writes the planned moves to a pending journal, apply_rename_moves takes each
 * file from its source over a temporary name to its target, and publish_rename_journal updates the
 * undo journal and then deletes the pending one. The phase stored in the journal tells
 * recover_pending_rename which names a file may have. Journaled moves compare the file's identity
 * first, so another file that took the name is not moved in its place.
 */
#include "native_runtime/batch_rename/engine.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>

#include "base/utf8.h"
#include "native_runtime/core/scan_safety/scan_safety.h"
#include "os/env.h"
#include "os/mounts.h"
#include "os/rename_moves.h"

namespace native_runtime::batch_rename {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

// Kernel file systems that keep inode numbers across mounts and know
// RENAME_NOREPLACE; FUSE, vfat, exfat, overlay and network mounts do not.
constexpr std::string_view kRenameFileSystems[] = {"ext2", "ext3", "ext4",  "xfs",  "btrfs",
                                                   "f2fs", "jfs",  "ntfs3", "tmpfs"};

bool at(const std::optional<FileIdentity>& seen, const FileIdentity& identity) { return seen && *seen == identity; }

std::string move_failure(const fs::path& origin, const fs::path& destination, const os::OsError& error) {
  return origin.string() + " \u2192 " + destination.string() + ": " + error.text();
}

// The folders the moves of one call go through, each opened once and held:
// a move is renameat2 with RENAME_NOREPLACE inside them, never a replacing
// rename and never a link and unlink (which would leave a second name behind
// a crash).
class MoveFolders {
 public:
  explicit MoveFolders(os::Env& env) : env_(env) {}

  base::Status move(const fs::path& origin, const fs::path& destination) {
    auto from = folder(origin.parent_path());
    if (!from) return failure(move_failure(origin, destination, from.error()));
    auto into = folder(destination.parent_path());
    if (!into) return failure(move_failure(origin, destination, into.error()));
    if (auto moved = (*from)->rename_no_replace(origin.filename().native(), **into, destination.filename().native());
        !moved)
      return failure(move_failure(origin, destination, moved.error()));
    return base::ok();
  }

 private:
  // The pointer stays valid as long as this object: open_ owns the folder and drops none before
  // its own end.
  os::OsResult<os::Folder*> folder(const fs::path& path) {
    if (auto it = open_.find(path); it != open_.end()) return it->second.get();
    auto opened = env_.open_folder(path, os::FolderOpen{false, os::Follow::No});
    if (!opened) return std::unexpected(opened.error());
    return open_.emplace(path, std::move(*opened)).first->second.get();
  }

  os::Env& env_;
  std::map<fs::path, std::unique_ptr<os::Folder>> open_;
};

// Makes the moves of a phase durable before the journal says the phase is
// over, or before the journal goes: one sync per folder, as recovery copes
// with any subset of one phase's moves.
base::Status sync_folders(os::Env& env, const Journal& journal) {
  // A set, so a batch within one folder needs one sync, however many files it has.
  std::set<fs::path> folders;
  for (const auto& move : journal.moves) {
    folders.insert(move.source.parent_path());
    folders.insert(move.target.parent_path());
  }
  for (const auto& folder : folders)
    if (auto synced = env.sync_directory(folder); !synced) return failure(synced.error().text());
  return base::ok();
}

// The sync comes first: a phase on disk ahead of its moves would make recovery look for files
// under the wrong names.
base::Status write_phase(os::Env& env, const fs::path& journal_path, Journal& journal, Phase phase) {
  if (auto synced = sync_folders(env, journal); !synced) return synced;
  journal.phase = phase;
  return write_rename_journal(env, journal_path, journal);
}

// The data folder with its missing parents; each folder made is synced into
// its parent, so the journal written inside cannot vanish with it.
base::Status make_data_folder(os::Env& env, const fs::path& folder) {
  std::vector<fs::path> missing;
  // Walks up to the first folder that exists. Other errors also end the walk and are left to
  // create_directories.
  for (fs::path at = folder; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    auto info = env.file_info(at, os::Follow::Yes);
    if (info || info.error().code != ENOENT) break;
    missing.push_back(at);
  }
  if (auto made = env.create_directories(folder); !made) return failure(made.error().text());
  // Outermost first. For /a/b/c with only /a present, `missing` holds /a/b/c and /a/b, and the
  // syncs go to /a, then /a/b.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (auto synced = env.sync_directory(it->parent_path()); !synced) return failure(synced.error().text());
  return base::ok();
}

// Can be repeated after a crash: when the origin no longer holds the file but the destination
// does, the move counts as done. When neither holds it, the second look at the origin turns that
// into an error.
base::Status check_move_identity(os::Env& env, MoveFolders& folders, const fs::path& origin,
                                 const fs::path& destination, const FileIdentity& identity) {
  auto seen = capture_file_identity(env, origin);
  if (!seen) return std::unexpected(seen.error());
  if (!at(*seen, identity)) {
    auto there = capture_file_identity(env, destination);
    if (!there) return std::unexpected(there.error());
    if (at(*there, identity)) return base::ok();
  }
  // Looked at again right before the move, to keep the time in which the file could be exchanged
  // short.
  auto again = capture_file_identity(env, origin);
  if (!again) return std::unexpected(again.error());
  if (!at(*again, identity)) return failure(std::string(kChangedOrMissing) + origin.string());
  return folders.move(origin, destination);
}

}  // namespace

// Empties all source names before any target is taken, so a swap of a and b, or a chain of a to b
// and b to c, meets no occupied name. An error returns at once and leaves the moves made so far in
// place; run_rename_journal then starts the recovery.
base::Status apply_rename_moves(os::Env& env, Journal& journal, const fs::path& journal_path,
                                const RenameHooks& hooks) {
  MoveFolders folders(env);
  for (const auto& move : journal.moves) {
    auto seen = capture_file_identity(env, move.source);
    if (!seen) return std::unexpected(seen.error());
    if (!at(*seen, move.identity)) return failure(std::string(kChangedOrMissing) + move.source.string());
    if (auto moved = folders.move(move.source, move.temporary); !moved) return moved;
  }
  if (auto written = write_phase(env, journal_path, journal, Phase::Publishing); !written) return written;
  // With no moves there is nothing to publish, and the hook is not called.
  if (journal.moves.empty()) return write_phase(env, journal_path, journal, Phase::Committed);
  if (hooks.before_publishing) hooks.before_publishing();
  // Time has passed since staging and the hook may have run, so each identity is checked again
  // under the temporary name.
  for (const auto& move : journal.moves) {
    auto seen = capture_file_identity(env, move.temporary);
    if (!seen) return std::unexpected(seen.error());
    if (!at(*seen, move.identity)) return failure(std::string(kChangedOrMissing) + move.temporary.string());
    if (auto moved = folders.move(move.temporary, move.target); !moved) return moved;
  }
  // Once this phase is on disk, recovery completes the batch instead of rolling it back.
  return write_phase(env, journal_path, journal, Phase::Committed);
}

// Expects a committed journal. The pending journal goes last, so after a crash or an error before
// that, recovery comes here again and repeats the work from the start.
base::Status publish_rename_journal(os::Env& env, const fs::path& data_folder, const Journal& journal) {
  if (journal.undo) {
    // An undo batch uses up the undo journal and writes no new one, so an undo cannot itself be
    // undone.
    if (auto removed = remove_file_if_present(env, data_folder / kUndoJournalName); !removed) return removed;
  } else {
    UndoJournal undo;
    for (const auto& move : journal.moves) {
      auto seen = capture_file_identity(env, move.target);
      if (!seen) return std::unexpected(seen.error());
      if (!at(*seen, move.identity)) return failure(std::string(kChangedOrMissing) + move.target.string());
      auto state = read_undo_source_state(env, move.target);
      if (!state) return std::unexpected(state.error());
      // Pairs the full path the file has now with the bare name it had before.
      undo.entries.push_back(
          UndoEntry{{base::utf8_lossy(move.target.native()), base::utf8_lossy(move.source.filename().native())},
                    state->bytes,
                    state->modified_ms,
                    move.identity});
    }
    if (auto written = write_undo_journal(env, data_folder / kUndoJournalName, undo); !written) return written;
  }
  return remove_file_if_present(env, data_folder / kPendingJournalName);
}

// There are three outcomes: an identity, an empty optional when no file has that name, and an
// error when something is there but cannot be identified. Callers must not take the error for an
// absent file.
base::Result<std::optional<FileIdentity>> capture_file_identity(os::Env& env, const fs::path& path) {
  auto info = env.file_info(path, os::Follow::No);
  if (!info) {
    // No file can have a name the file system refuses as too long: the
    // rollback of a batch whose new name was too long must find nothing there.
    if (info.error().code == ENOENT || info.error().code == ENAMETOOLONG) return std::optional<FileIdentity>();
    return failure(info.error().text());
  }
  // Links are not followed above, so a symlink is refused here rather than identified by the file
  // it leads to.
  if (info->kind == os::FileKind::Directory || info->kind == os::FileKind::Symlink)
    return failure(std::string(kCannotVerifyIdentity) + path.string());
  // Several links are refused there.
  auto identity = core::scan_safety::read_file_identity(env, path.native());
  if (!identity) return std::unexpected(identity.error());
  return std::optional<FileIdentity>(*identity);
}

// One source that fails refuses the whole plan. A path under no known mount is treated like one on
// an unlisted file system.
base::Status check_rename_volume(os::Env& env, std::span<const PlannedRename> plan) {
  auto table = os::read_mount_table(env);
  for (const auto& pair : plan) {
    // Tested inside the loop, so an empty plan passes even when the mount table cannot be read.
    if (!table) return failure(table.error().text());
    const os::Mount* mount = os::mount_of(*table, pair.source.native());
    if (!mount || std::find(std::begin(kRenameFileSystems), std::end(kRenameFileSystems), mount->type) ==
                      std::end(kRenameFileSystems))
      return failure(kRequiresNtfs);
    // The identity itself is dropped; this only finds files that cannot be identified early.
    if (auto identity = capture_file_identity(env, pair.source); !identity) return std::unexpected(identity.error());
  }
  return base::ok();
}

// A single move without journal or identity check; an existing destination makes it fail.
base::Status move_file_write_through(os::Env& env, const fs::path& origin, const fs::path& destination) {
  MoveFolders folders(env);
  return folders.move(origin, destination);
}

base::Status check_move_identity(os::Env& env, const fs::path& origin, const fs::path& destination,
                                 const FileIdentity& identity) {
  MoveFolders folders(env);
  return check_move_identity(env, folders, origin, destination, identity);
}

base::Status run_rename_journal(os::Env& env, const fs::path& data_folder, std::span<const PlannedRename> plan,
                                std::optional<std::span<const UndoEntry>> undo, const RenameHooks& hooks) {
  // The journal is written into this folder, so it must exist durably first.
  if (auto made = make_data_folder(env, data_folder); !made) return made;
  const fs::path journal_path = data_folder / kPendingJournalName;
  // A journal left here is the only record of where an interrupted batch put its files, and
  // writing a new one would destroy it.
  if (env.file_info(journal_path, os::Follow::No)) return failure(kRecoveryRequired);
  if (auto volume = check_rename_volume(env, plan); !volume) return volume;
  Journal journal;
  // An undo span that is present but empty still marks the batch as an undo.
  journal.undo = undo.has_value();
  // One stamp for the batch, from the Env's clock.
  os::rename_moves::RenameBatch batch;
  batch.process_id = static_cast<std::uint32_t>(::getpid());
  batch.stamp_nanos = env.unix_time_nanos();
  const auto probe = env_rename_probe(env);
  // All moves are prepared before the journal is written, so an error here leaves every file under
  // its old name.
  for (const auto& pair : plan) {
    if (auto identity = capture_file_identity(env, pair.source); !identity) return std::unexpected(identity.error());
    auto move = os::rename_moves::prepare_rename_move(pair.source, pair.target, batch, undo, probe);
    if (!move) return std::unexpected(move.error());
    journal.moves.push_back(std::move(*move));
  }
  // Must succeed before the first move, or a crash would leave temporary names that nothing
  // explains.
  if (auto written = write_rename_journal(env, journal_path, journal); !written) return written;
  auto applied = apply_rename_moves(env, journal, journal_path, hooks);
  // An error while publishing is not rolled back: the files have their new names, and the
  // committed journal lets a later recovery finish.
  if (applied) return publish_rename_journal(env, data_folder, journal);
  auto recovered = recover_pending_rename(env, data_folder);
  // The batch still failed even though the files are back, so the first error is returned. If the
  // recovery fails too, both texts are joined.
  if (recovered) return applied;
  return failure(applied.error() + std::string(kRecoveryPending) + recovered.error());
}

// Works from the journal on disk. The result counts the moves listed there, including those that
// needed no work, and is 0 without a journal.
base::Result<std::uint64_t> recover_pending_rename(os::Env& env, const fs::path& data_folder) {
  auto loaded = load_rename_journal(env, data_folder);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return std::uint64_t{0};
  Journal journal = std::move(**loaded);
  const fs::path journal_path = data_folder / kPendingJournalName;
  const std::uint64_t count = journal.moves.size();
  if (journal.phase == Phase::Committed) {
    if (auto published = publish_rename_journal(env, data_folder, journal); !published)
      return std::unexpected(published.error());
    return count;
  }
  MoveFolders folders(env);
  // In this phase a file is under its temporary or its target name. All targets are vacated before
  // any source is restored, since after a swap of a and b each source name is held by the other
  // file.
  if (journal.phase == Phase::Publishing) {
    for (const auto& move : journal.moves)
      if (auto back = check_move_identity(env, folders, move.target, move.temporary, move.identity); !back)
        return std::unexpected(back.error());
    // Recorded before the sources are restored. If a crash came during the next loop with the old
    // phase still on disk, the following run would look for restored files under target and
    // temporary names, find neither and fail.
    if (auto written = write_phase(env, journal_path, journal, Phase::Staging); !written)
      return std::unexpected(written.error());
  }
  // Files that never left their source, or are already back, pass as done.
  for (const auto& move : journal.moves)
    if (auto back = check_move_identity(env, folders, move.temporary, move.source, move.identity); !back)
      return std::unexpected(back.error());
  if (auto synced = sync_folders(env, journal); !synced) return std::unexpected(synced.error());
  if (auto removed = remove_file_if_present(env, journal_path); !removed) return std::unexpected(removed.error());
  return count;
}

// Moves nothing. A pending journal without moves also gives 0, so 0 does not prove that no journal
// exists.
base::Result<std::uint64_t> pending_rename_count(os::Env& env, const fs::path& data_folder) {
  auto loaded = load_rename_journal(env, data_folder);
  if (!loaded) return std::unexpected(loaded.error());
  return *loaded ? std::uint64_t((*loaded)->moves.size()) : std::uint64_t{0};
}

}  // namespace native_runtime::batch_rename
