#pragma once
// Earlier Word conversions checked again: for each history item whether its
// source (a file, or a document inside an archive) and its PDF are still
// there and unchanged, in state words; and the expected source digests a
// repeated conversion passes, checked and turned into a lookup table. The
// native side keeps no history of its own.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/exclusive_flag.h"
#include "base/result.h"
#include "payload/office_records.h"

namespace os {
class Env;
}
namespace base {
class Runtime;
}

namespace native_runtime::office::word {

inline constexpr std::size_t kMaxHistoryItems = 20;
inline constexpr std::size_t kMaxHistoryInputPathBytes = 8192;
inline constexpr std::size_t kMaxHistoryFilePathBytes = 4096;
inline constexpr std::uint64_t kMaxHistorySourceBytes = 52428800;
inline constexpr std::uint64_t kMaxHistoryOutputBytes = 157286400;
inline constexpr std::size_t kMaxExpectedHashes = 20;

// One inspection at a time, apart from the conversion guard: an inspection
// may run beside a Word batch.
inline base::ExclusiveFlag WORD_HISTORY_BUSY;

enum class HistoryState { Available, Changed, Missing, Unsafe, Unavailable };
std::string_view history_state_word(HistoryState state);

struct WordDocumentState {
  HistoryState source_state = HistoryState::Missing;
  std::optional<std::string> source_hash;
  HistoryState output_state = HistoryState::Missing;
  std::uint64_t output_bytes = 0;
};

// The canonical path of an absolute file of at most 4096 bytes of path with
// one of `extensions` (ASCII case ignored), reached without a link, holding 1
// byte to `limit`; or the state word saying why not.
std::variant<std::filesystem::path, HistoryState> check_history_file(os::Env& env, std::string_view path,
                                                                      std::initializer_list<std::string_view> extensions,
                                                                      std::uint64_t limit);

struct FileDigest {
  std::string digest;
  std::uint64_t bytes = 0;
};
// SHA-256 in 64 KiB blocks, reading at most `limit` + 1 bytes; none (the
// file is "unavailable") for a read failure, an empty file or one above `limit`.
std::optional<FileDigest> digest_history_file(os::Env& env, const std::filesystem::path& canonical,
                                              std::uint64_t limit);

// Input path to expected digest, or "word-render:history-invalid": more than
// 20 entries, a path that is not one of `input_paths`, a repeated path or a
// digest that is not 64 lower-case hexadecimal digits.
base::Result<std::map<std::string, std::string>> build_expected_hash_map(
    std::span<const payload::WordExpectedHash> expected, std::span<const std::string> input_paths);

// Whether `text` is 64 characters of 0-9 and a-f.
bool is_digest_text(std::string_view text);

// The states of 1 to 20 items in their order, read through one archive cache;
// "word-render:history-invalid" for a malformed request.
base::Result<std::vector<WordDocumentState>> inspect_history_items(os::Env& env,
                                                                   std::span<const payload::WordHistoryRequest> items);

// The command's work: WORD_HISTORY_BUSY taken ("word-render:history-busy"
// when held), the items inspected as a job of `runtime`'s blocking pool
// ("word-render:history-failed" when the job itself failed), the flag
// cleared when it returns.
base::Result<std::vector<WordDocumentState>> inspect_word_history(base::Runtime& runtime, os::Env& env,
                                                                  std::vector<payload::WordHistoryRequest> items);

}  // namespace native_runtime::office::word
