#pragma once
// The journal records of a batch rename and its undo: a move (the source, its
// hidden staging name, the target and the source's identity) and an undo
// entry with what the file was when it was renamed. Preparing them from the
// disk is os/rename_moves.h.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
