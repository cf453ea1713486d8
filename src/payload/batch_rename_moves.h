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
#include <vector>

#include "base/result.h"
#include "payload/file_tool_records.h"
#include "payload/read.h"
#include "payload/write.h"

namespace payload {
namespace batch_rename {

// Which file a path names: device and inode here; written as [volume, index].
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct Move {
  std::filesystem::path source;
  std::filesystem::path temporary;
  std::filesystem::path target;
  FileIdentity identity;
};

struct UndoEntry {
  Entry rename;
  std::uint64_t bytes = 0;
  std::uint64_t modified_ms = 0;
  std::optional<FileIdentity> identity;
};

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

}  // namespace batch_rename

template <>
struct RecordTraits<batch_rename::Move> {
  using Move = batch_rename::Move;
  static constexpr std::string_view name = "Move";
  static constexpr auto fields = std::tuple{field("source", &Move::source), field("temporary", &Move::temporary),
                                            field("target", &Move::target), field("identity", &Move::identity)};
};

template <>
struct RecordTraits<batch_rename::UndoEntry> {
  using UndoEntry = batch_rename::UndoEntry;
  static constexpr std::string_view name = "UndoEntry";
  static constexpr auto fields =
      std::tuple{field("rename", &UndoEntry::rename), field("bytes", &UndoEntry::bytes),
                 field("modified_ms", &UndoEntry::modified_ms), defaulted("identity", &UndoEntry::identity)};
};

// An identity travels as a two-element array of unsigned 64-bit numbers.
template <>
struct Reader<batch_rename::FileIdentity> {
  template <class Src>
  static ReadResult<void> read_into(Src& src, batch_rename::FileIdentity& out) {
    PAYLOAD_TRY(expect_kind(src, Kind::Array, "a tuple of size 2"));
    PAYLOAD_TRY(src.array_begin());
    std::uint64_t* slots[2] = {&out.volume, &out.index};
    for (std::size_t i = 0; i < 2; ++i) {
      auto more = src.array_next();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        ReadError failure{messages::invalid_length(i, "a tuple of size 2"), false};
        src.array_after_error();
        return std::unexpected(src.fix(std::move(failure)));
      }
      PAYLOAD_TRY(Reader<std::uint64_t>::read_into(src, *slots[i]));
    }
    return src.array_finish();
  }
};

template <>
struct Writer<batch_rename::FileIdentity> {
  static void write(std::string& out, const batch_rename::FileIdentity& v) {
    out += '[';
    append_u64(out, v.volume);
    out += ',';
    append_u64(out, v.index);
    out += ']';
  }
};

}  // namespace payload
