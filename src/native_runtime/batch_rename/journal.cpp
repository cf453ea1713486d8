#include "native_runtime/batch_rename/journal.h"

#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "base/utf8.h"
#include "native_runtime/batch_rename/plan.h"
#include "os/env.h"
#include "os/files.h"
#include "payload/read.h"
#include "payload/write.h"

namespace native_runtime::batch_rename {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

bool path_is_utf8(const fs::path& path) { return base::is_valid_utf8(path.native()); }

// Written, synced, renamed over the destination, and the folder synced, so
// the new journal is on disk before any move it announces.
base::Status replace_file(os::Env& env, const fs::path& destination, const std::string& text) {
  fs::path sibling = destination;
  sibling.replace_extension("writing-" + std::to_string(::getpid()) + "-" + std::to_string(env.unix_time_nanos()));
  auto file = env.create_file(sibling, 0600);
  if (!file) return failure(file.error().text());
  auto written = os::write_all(**file, text);
  if (written) written = (*file)->sync();
  auto closed = (*file)->close();
  if (written && !closed) written = closed;
  if (written) written = env.rename(sibling, destination);
  if (!written) {
    base::ignore_result(env.remove(sibling), "the first failure is the one reported");
    return failure(written.error().text());
  }
  if (auto synced = env.sync_directory(destination.parent_path()); !synced) return failure(synced.error().text());
  return base::ok();
}

// A final name that passes the file-name rule, and no ".." on the way.
bool sound_path(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || !base::is_valid_utf8(name) || !is_safe_file_name(name)) return false;
  for (const auto& part : path)
    if (part == "..") return false;
  return true;
}

}  // namespace

bool journal_is_sound(const Journal& journal) {
  if (journal.version != 1 || journal.moves.empty() || journal.moves.size() > kMaxEntries) return false;
  std::unordered_set<std::string> sources, temporaries, targets;
  for (const auto& move : journal.moves) {
    if (!move.source.native().starts_with('/')) return false;
    if (move.temporary.parent_path() != move.source.parent_path() ||
        move.target.parent_path() != move.source.parent_path())
      return false;
    if (!sound_path(move.source) || !sound_path(move.temporary) || !sound_path(move.target)) return false;
    if (!move.temporary.filename().native().starts_with(kTemporaryPrefix)) return false;
    if (!sources.insert(rename_key(move.source.native())).second) return false;
    if (!targets.insert(rename_key(move.target.native())).second) return false;
    if (!temporaries.insert(rename_key(move.temporary.native())).second) return false;
  }
  for (const auto& temporary : temporaries)
    if (sources.contains(temporary) || targets.contains(temporary)) return false;
  return true;
}

base::Status write_rename_journal(os::Env& env, const fs::path& destination, const Journal& journal) {
  for (const auto& move : journal.moves)
    if (!path_is_utf8(move.source) || !path_is_utf8(move.temporary) || !path_is_utf8(move.target))
      return failure(kInvalidUtf8Path);
  return replace_file(env, destination, payload::to_json(journal));
}

base::Status write_undo_journal(os::Env& env, const fs::path& destination, const UndoJournal& journal) {
  for (const auto& entry : journal.entries)
    if (!base::is_valid_utf8(entry.rename.path) || !base::is_valid_utf8(entry.rename.new_name))
      return failure(kInvalidUtf8Path);
  return replace_file(env, destination, payload::to_json(journal));
}

base::Result<std::optional<Journal>> load_rename_journal(os::Env& env, const fs::path& data_folder) {
  const fs::path path = data_folder / kPendingJournalName;
  auto text = env.read_file(path);
  if (!text) {
    if (text.error().code == ENOENT) return std::optional<Journal>();
    return failure(text.error().text());
  }
  auto journal = payload::from_text<Journal>(*text);
  if (!journal || !journal_is_sound(*journal)) return failure(std::string(kUnreadableJournal) + path.string());
  return std::optional<Journal>(std::move(*journal));
}

base::Result<std::optional<UndoJournal>> load_undo_journal(os::Env& env, const fs::path& data_folder) {
  auto text = env.read_file(data_folder / kUndoJournalName);
  if (!text) {
    if (text.error().code == ENOENT) return std::optional<UndoJournal>();
    return failure(text.error().text());
  }
  auto journal = payload::from_text<UndoJournal>(*text);
  if (!journal) return std::unexpected(journal.error());
  return std::optional<UndoJournal>(std::move(*journal));
}

base::Status remove_file_if_present(os::Env& env, const fs::path& path) {
  auto removed = env.remove(path);
  if (!removed && removed.error().code != ENOENT) return failure(removed.error().text());
  if (auto synced = env.sync_directory(path.parent_path()); !synced) return failure(synced.error().text());
  return base::ok();
}

os::rename_moves::RenameProbe env_rename_probe(os::Env& env) {
  return [&env](const fs::path& path) -> std::expected<os::rename_moves::ProbedFile, int> {
    auto info = env.file_info(path, os::Follow::No);
    if (!info) return std::unexpected(info.error().code);
    using Kind = os::rename_moves::ProbedFile::Kind;
    Kind kind = Kind::Other;
    if (info->kind == os::FileKind::Regular) kind = Kind::Regular;
    if (info->kind == os::FileKind::Directory) kind = Kind::Directory;
    if (info->kind == os::FileKind::Symlink) kind = Kind::Symlink;
    return os::rename_moves::ProbedFile{kind, info->device, info->inode, info->size, info->modified_ns};
  };
}

base::Result<os::rename_moves::UndoSourceState> read_undo_source_state(os::Env& env, const fs::path& path) {
  return os::rename_moves::read_undo_source_state(env_rename_probe(env), path);
}

}  // namespace native_runtime::batch_rename
