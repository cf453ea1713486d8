/*
 * Turns each source and target of a batch into a move that carries the file's device and inode.
 * start_rename_batch fixes the process id and clock once; prepare_rename_move then has to run in
 * record order, since its running position both names the staging file and picks the undo record.
 * Files are looked at through the caller's probe, and nothing is renamed here.
 */
#include "os/rename_moves.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "payload/path_rules.h"

namespace os::rename_moves {

using payload::display_path_string;
namespace {

// std::to_string has no overload for 128-bit integers, so digits are taken from the lowest up and
// then reversed: 120 is collected as "021" and returned as "120".
std::string decimal(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits += static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  }
  return {digits.rbegin(), digits.rend()};
}

std::string changed_text(const std::filesystem::path& source) {
  return "File changed after rename; undo stopped: " + display_path_string(source);
}

}  // namespace

base::Result<std::optional<FileIdentity>> capture_file_identity(const RenameProbe& probe,
                                                                const std::filesystem::path& path) {
  auto seen = probe(path);
  if (!seen) {
    // ENOENT alone becomes an empty optional, so callers can tell a missing file from a failed
    // look.
    if (seen.error() == ENOENT) return std::optional<FileIdentity>{};
    return base::fail(base::os_error_text(seen.error()));
  }
  if (seen->kind == ProbedFile::Kind::Directory || seen->kind == ProbedFile::Kind::Symlink)
    return base::fail("Cannot verify file identity: " + display_path_string(path));
  return std::optional<FileIdentity>{FileIdentity{seen->device, seen->inode}};
}

base::Result<UndoSourceState> read_undo_source_state(const RenameProbe& probe, const std::filesystem::path& path) {
  auto seen = probe(path);
  if (!seen) return base::fail(base::os_error_text(seen.error()));
  if (seen->kind == ProbedFile::Kind::Directory || seen->kind == ProbedFile::Kind::Symlink)
    return base::fail("Undo source is no longer a regular file");
  if (seen->modified_ns < 0) return base::fail("time is before the Unix epoch");
  // The sign check above keeps the cast from wrapping. Division truncates, so 1999999 ns gives 1
  // ms.
  return UndoSourceState{seen->bytes, static_cast<std::uint64_t>(seen->modified_ns) / 1000000};
}

RenameBatch start_rename_batch() {
  RenameBatch batch;
  batch.process_id = static_cast<std::uint32_t>(::getpid());
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec >= 0)
    batch.stamp_nanos = static_cast<unsigned __int128>(ts.tv_sec) * 1000000000u + static_cast<unsigned>(ts.tv_nsec);
  return batch;
}

std::string staging_name(const RenameBatch& batch, std::uint64_t position) {
  return ".plovarix-rename-" + std::to_string(batch.process_id) + "-" + decimal(batch.stamp_nanos) + "-" +
         std::to_string(position);
}

base::Result<Move> prepare_rename_move(const std::filesystem::path& source, const std::filesystem::path& target,
                                       RenameBatch& batch, std::optional<std::span<const UndoEntry>> undo,
                                       const RenameProbe& probe) {
  // Taken before the checks, so a failing pair uses up its number and the next pair still meets
  // its own undo record.
  const std::uint64_t position = batch.position++;
  Move move;
  move.source = source;
  move.temporary = source.parent_path() / staging_name(batch, position);
  move.target = target;

  auto identity = capture_file_identity(probe, source);
  if (!identity) return base::fail(identity.error());
  if (!*identity) return base::fail("Source is missing");
  move.identity = **identity;
  if (!undo) return move;

  if (position >= undo->size()) return base::fail("Undo record has no file identity");
  const UndoEntry& record = (*undo)[position];
  if (!record.identity) return base::fail("Undo record has no file identity");
  if (*record.identity != move.identity) return base::fail(changed_text(source));
  // The recorded path must lead to the same device and inode as the source; if it is gone or names
  // another file, the undo stops.
  auto recorded = capture_file_identity(probe, std::filesystem::path(record.rename.path));
  if (!recorded) return base::fail(recorded.error());
  if (!*recorded || **recorded != move.identity) return base::fail(changed_text(source));
  auto state = read_undo_source_state(probe, source);
  if (!state) return base::fail(state.error());
  // Identity survives an edit in place, so size and time are compared too.
  if (state->bytes != record.bytes || state->modified_ms != record.modified_ms) return base::fail(changed_text(source));
  return move;
}

}  // namespace os::rename_moves
