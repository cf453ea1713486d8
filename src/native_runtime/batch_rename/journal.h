#pragma once
// The two journals of the batch renamer, both in the application data folder:
// the pending journal of the batch in flight, from which an interrupted batch
// is finished or rolled back, and the undo journal of the last completed
// batch. Both are replaced whole through a sibling that is written, synced
// and renamed over them, with the folder synced after.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/rename_moves.h"
#include "payload/batch_rename_moves.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::batch_rename {

using payload::batch_rename::FileIdentity;
using payload::batch_rename::Move;
using payload::batch_rename::UndoEntry;

inline constexpr std::string_view kPendingJournalName = "batch-rename-pending.json";
inline constexpr std::string_view kUndoJournalName = "batch-rename-undo.json";
inline constexpr std::string_view kTemporaryPrefix = ".plovarix-rename-";
inline constexpr std::string_view kUnreadableJournal =
    "Cannot read recovery data. Keep this manifest for manual recovery: ";
inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";
inline constexpr std::string_view kUndoSourceNotRegular = "Undo source is no longer a regular file";

enum class Phase { Staging, Publishing, Committed };

struct Journal {
  std::uint8_t version = 1;
  Phase phase = Phase::Staging;
  bool undo = false;
  std::vector<Move> moves;
};

struct UndoJournal {
  std::vector<UndoEntry> entries;
};

// Replaces `destination` with the record's compact JSON.
base::Status write_rename_journal(os::Env& env, const std::filesystem::path& destination, const Journal& journal);
base::Status write_undo_journal(os::Env& env, const std::filesystem::path& destination, const UndoJournal& journal);

// The pending journal of `data_folder`: none when there is no file, the
// journal when it passes every check, or the text that names the file for
// manual recovery (the file is left as it is).
base::Result<std::optional<Journal>> load_rename_journal(os::Env& env, const std::filesystem::path& data_folder);
// The pending journal's checks alone, on a parsed record.
bool journal_is_sound(const Journal& journal);
// The undo journal of `data_folder`: none when there is no file.
base::Result<std::optional<UndoJournal>> load_undo_journal(os::Env& env, const std::filesystem::path& data_folder);

// Deletes the file (a missing one is fine) and syncs its folder.
base::Status remove_file_if_present(os::Env& env, const std::filesystem::path& path);

// How the rename checks look at a path, through the Env (a final link not followed).
os::rename_moves::RenameProbe env_rename_probe(os::Env& env);
// Size and last-write milliseconds of a regular file, for the undo journal.
base::Result<os::rename_moves::UndoSourceState> read_undo_source_state(os::Env& env, const std::filesystem::path& path);

}  // namespace native_runtime::batch_rename

template <>
struct payload::EnumTraits<native_runtime::batch_rename::Phase> {
  using Phase = native_runtime::batch_rename::Phase;
  static constexpr std::string_view name = "Phase";
  static constexpr std::array<std::string_view, 3> names{"Staging", "Publishing", "Committed"};
  static constexpr std::array<Phase, 3> values{Phase::Staging, Phase::Publishing, Phase::Committed};
};

template <>
struct payload::RecordTraits<native_runtime::batch_rename::Journal> {
  using J = native_runtime::batch_rename::Journal;
  static constexpr std::string_view name = "Journal";
  static constexpr auto fields = std::tuple{payload::field("version", &J::version), payload::field("phase", &J::phase),
                                            payload::field("undo", &J::undo), payload::field("moves", &J::moves)};
};

template <>
struct payload::RecordTraits<native_runtime::batch_rename::UndoJournal> {
  using U = native_runtime::batch_rename::UndoJournal;
  static constexpr std::string_view name = "UndoJournal";
  static constexpr auto fields = std::tuple{payload::field("entries", &U::entries)};
};
