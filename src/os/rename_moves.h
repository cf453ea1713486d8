#pragma once
// Turning the planned (source, target) pairs of a batch rename, or of its
// undo, into journal moves: a hidden staging name beside the source, the
// source's identity, and for an undo the proof that the file is unchanged.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "payload/batch_rename_moves.h"

namespace os::rename_moves {

using payload::batch_rename::FileIdentity;
using payload::batch_rename::Move;
using payload::batch_rename::UndoEntry;

struct UndoSourceState {
  std::uint64_t bytes = 0;
  std::uint64_t modified_ms = 0;
};

// What a look at a path saw, a final link not followed. The caller looks
// through its environment; what the look means for a rename is decided here.
struct ProbedFile {
  enum class Kind { Regular, Directory, Symlink, Other };
  Kind kind = Kind::Other;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t bytes = 0;
  std::int64_t modified_ns = 0;  // since 1970
};
// Looks at a path without following a final link: what it saw, or the errno
// of the failed look.
using RenameProbe = std::function<std::expected<ProbedFile, int>(const std::filesystem::path&)>;

// None when nothing exists at the path; a folder or a link is refused.
base::Result<std::optional<FileIdentity>> capture_file_identity(const RenameProbe& probe,
                                                                const std::filesystem::path& path);
// Size and last-write milliseconds since 1970 of a regular file (links not followed).
base::Result<UndoSourceState> read_undo_source_state(const RenameProbe& probe, const std::filesystem::path& path);

// Values shared by every pair of one batch.
struct RenameBatch {
  std::uint32_t process_id = 0;
  unsigned __int128 stamp_nanos = 0;  // nanoseconds since 1970, taken once; 0 before 1970
  std::uint64_t position = 0;         // grows by one for every pair, failed or not
};

// The current process and clock.
RenameBatch start_rename_batch();

// ".plovarix-rename-PID-NANOS-POSITION"
std::string staging_name(const RenameBatch& batch, std::uint64_t position);

// Prepares the pair at `batch.position` and advances the position. With undo
// records, record number `position` is checked against the file.
base::Result<Move> prepare_rename_move(const std::filesystem::path& source, const std::filesystem::path& target,
                                       RenameBatch& batch, std::optional<std::span<const UndoEntry>> undo,
                                       const RenameProbe& probe);

}  // namespace os::rename_moves
