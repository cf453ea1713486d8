/*
 * Hashes the source and the PDF of past conversions again and compares them with the digests and
 * size the caller recorded. inspect_word_history takes the busy flag and hands the request to a
 * blocking job, where inspect_history_items validates it as a whole and then inspects one item
 * after another. For a file on disk, check_history_file first settles the path and
 * digest_history_file then reads the bytes. Trouble with one file becomes a state word in that
 * item's result, while a malformed request fails the whole call. build_expected_hash_map stands
 * apart and touches no file.
 */
#include "native_runtime/office/word/history/word_history.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "base/hex.h"
#include "base/runtime.h"
#include "native_runtime/office/word/archive/word_archive.h"
#include "native_runtime/office/word/archive/word_input_gate.h"
#include "os/digest.h"
#include "os/env.h"

namespace native_runtime::office::word {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHistoryInvalid = "word-render:history-invalid";

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

// Missing digests are accepted, since nothing recorded means nothing to compare. For an archived
// document the input path must equal the identity derived from the archive record, so the two
// cannot name different documents. The output path is not judged here: a bad one becomes that
// item's Unsafe state later.
bool is_valid_item(const payload::WordHistoryRequest& item) {
  if (item.input_path.size() > kMaxHistoryInputPathBytes) return false;
  if (item.source_hash && !is_digest_text(*item.source_hash)) return false;
  if (item.output_hash && !is_digest_text(*item.output_hash)) return false;
  return !item.archive || word_archive_identity(*item.archive) == item.input_path;
}

// The digest of the source now, or the state that stands for it.
std::variant<std::string, HistoryState> source_digest(os::Env& env, WordArchiveCache& cache,
                                                      const payload::WordHistoryRequest& item) {
  if (!item.archive) {
    auto checked = check_history_file(env, item.input_path, {"doc", "docx"}, kMaxHistorySourceBytes);
    if (auto* state = std::get_if<HistoryState>(&checked)) return *state;
    auto digest = digest_history_file(env, std::get<fs::path>(checked), kMaxHistorySourceBytes);
    if (!digest) return HistoryState::Unavailable;
    return std::move(digest->digest);
  }
  // The archive file is held to the same path rules and size limit as a plain document, but the
  // digest below covers the extracted entry, so a change elsewhere in the archive does not alter
  // it.
  auto checked = check_history_file(env, item.archive->archive_path, {"zip"}, kMaxHistorySourceBytes);
  if (auto* state = std::get_if<HistoryState>(&checked)) return *state;
  // As a batch reads it, without the conversion's cancel flag.
  auto bytes = extract_word_archive_entry(env, cache, *item.archive, nullptr);
  // Only this one error says that the content differs; any other extraction error means that the
  // entry could not be read.
  if (!bytes) return bytes.error() == "word-render:archive-changed" ? HistoryState::Changed : HistoryState::Unavailable;
  auto digest = os::sha256_hex(*bytes);
  if (!digest) return HistoryState::Unavailable;
  return std::move(*digest);
}

// Source and PDF are judged independently, so a source that is gone does not stop the PDF from
// being checked. The Missing defaults of WordDocumentState stand wherever a step returns early
// without setting a field.
WordDocumentState inspect_item(os::Env& env, WordArchiveCache& cache, const payload::WordHistoryRequest& item) {
  WordDocumentState state;
  auto source = source_digest(env, cache, item);
  if (auto* word = std::get_if<HistoryState>(&source)) {
    state.source_state = *word;
  } else {
    auto& digest = std::get<std::string>(source);
    // With no recorded digest, a readable source counts as Available. The current digest is handed
    // back even when the state is Changed, and the comparison has to come before the move below
    // empties it.
    state.source_state = !item.source_hash || *item.source_hash == digest ? HistoryState::Available : HistoryState::Changed;
    state.source_hash = std::move(digest);
  }

  if (!item.output_path) return state;  // "missing", 0 bytes
  auto checked = check_history_file(env, *item.output_path, {"pdf"}, kMaxHistoryOutputBytes);
  if (auto* word = std::get_if<HistoryState>(&checked)) {
    state.output_state = *word;
    return state;
  }
  auto digest = digest_history_file(env, std::get<fs::path>(checked), kMaxHistoryOutputBytes);
  if (!digest) {
    state.output_state = HistoryState::Unavailable;
    return state;
  }
  // Either difference is enough, and a recorded size of 0 means that no size is known. A recorded
  // size of 1000 against 1200 bytes now gives Changed even without a recorded digest.
  const bool changed = (item.output_hash && *item.output_hash != digest->digest) ||
                       (item.output_bytes != 0 && item.output_bytes != digest->bytes);
  state.output_state = changed ? HistoryState::Changed : HistoryState::Available;
  state.output_bytes = digest->bytes;
  return state;
}

}  // namespace

std::string_view history_state_word(HistoryState state) {
  switch (state) {
    case HistoryState::Available: return "available";
    case HistoryState::Changed: return "changed";
    case HistoryState::Missing: return "missing";
    case HistoryState::Unsafe: return "unsafe";
    case HistoryState::Unavailable: return "unavailable";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new state lacks its word.
  return "unavailable";
}

bool is_digest_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!base::is_lower_hex_digit(c)) return false;
  return true;
}

std::variant<fs::path, HistoryState> check_history_file(os::Env& env, std::string_view path,
                                                        std::initializer_list<std::string_view> extensions,
                                                        std::uint64_t limit) {
  // These text checks come before any file access. A NUL would end the path early in a system
  // call, so "/a.txt", NUL, ".pdf" would pass the extension test and yet name "/a.txt".
  if (path.size() > kMaxHistoryFilePathBytes || path.empty() || path.front() != '/' ||
      path.find('\0') != std::string_view::npos) {
    return HistoryState::Unsafe;
  }
  const auto extension = lower_extension(path);
  bool allowed = false;
  for (auto wanted : extensions) allowed = allowed || (extension && *extension == wanted);
  if (!allowed) return HistoryState::Unsafe;
  const fs::path given{std::string(path)};
  switch (walk_ancestors(env, given)) {
    case AncestorWalk::Unreadable: return HistoryState::Missing;
    case AncestorWalk::Link: return HistoryState::Unsafe;
    case AncestorWalk::Clear: break;
  }
  auto info = env.file_info(given, os::Follow::Yes);
  if (!info) return HistoryState::Missing;
  // A folder, an empty file or one above the limit does exist, hence Unavailable and not Missing.
  // The size is only a snapshot, so digest_history_file enforces the limit again while reading.
  if (info->kind != os::FileKind::Regular || info->size == 0 || info->size > limit) return HistoryState::Unavailable;
  std::error_code error;
  fs::path canonical = fs::canonical(given, error);
  if (error) return HistoryState::Missing;
  return canonical;
}

// Expects the path that check_history_file returned: the parent folder is opened without following
// links, and the file is then opened by name within that folder.
std::optional<FileDigest> digest_history_file(os::Env& env, const fs::path& canonical, std::uint64_t limit) {
  auto folder = env.open_folder(canonical.parent_path(), os::FolderOpen{.create = false, .follow = os::Follow::No});
  if (!folder) return std::nullopt;
  auto file = (*folder)->open_file(canonical.filename().native());
  if (!file) return std::nullopt;
  os::Sha256 sha;
  std::string block(kExtractBlockBytes, '\0');
  std::uint64_t total = 0;
  while (total <= limit) {
    // Asks for at most one byte beyond the limit. With a limit of 52428800 and that much already
    // read, the request is 1 byte; if it arrives, the total passes the limit, the loop ends and
    // the file is refused. The loop condition keeps the request at 1 or more, so a count of 0 can
    // only mean the end of the file.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), limit + 1 - total));
    auto count = (*file)->read_some(std::span(block.data(), wanted));
    if (!count) return std::nullopt;
    if (*count == 0) break;
    total += *count;
    if (!sha.update(std::string_view(block.data(), *count))) return std::nullopt;
  }
  if (total == 0 || total > limit) return std::nullopt;
  auto digest = sha.finish_hex();
  if (!digest) return std::nullopt;
  return FileDigest{std::move(*digest), total};
}

base::Result<std::map<std::string, std::string>> build_expected_hash_map(
    std::span<const payload::WordExpectedHash> expected, std::span<const std::string> input_paths) {
  if (expected.size() > kMaxExpectedHashes) return fail(kHistoryInvalid);
  const std::set<std::string_view> inputs(input_paths.begin(), input_paths.end());
  std::map<std::string, std::string> table;
  for (const auto& entry : expected) {
    if (!inputs.contains(entry.input_path) || !is_digest_text(entry.source_hash)) return fail(kHistoryInvalid);
    // emplace does not overwrite, so a repeated path is refused even when both entries carry the
    // same digest. Inputs without an entry are fine, and an empty list gives an empty table.
    if (!table.emplace(entry.input_path, entry.source_hash).second) return fail(kHistoryInvalid);
  }
  return table;
}

base::Result<std::vector<WordDocumentState>> inspect_history_items(
    os::Env& env, std::span<const payload::WordHistoryRequest> items) {
  if (items.empty() || items.size() > kMaxHistoryItems) return fail(kHistoryInvalid);
  // A malformed item ends the call before any file is read.
  for (const auto& item : items)
    if (!is_valid_item(item)) return fail(kHistoryInvalid);
  WordArchiveCache cache;
  std::vector<WordDocumentState> states;
  states.reserve(items.size());
  for (const auto& item : items) states.push_back(inspect_item(env, cache, item));
  return states;
}

base::Result<std::vector<WordDocumentState>> inspect_word_history(base::Runtime& runtime, os::Env& env,
                                                                  std::vector<payload::WordHistoryRequest> items) {
  auto lease = WORD_HISTORY_BUSY.try_acquire();
  if (!lease) return fail("word-render:history-busy");
  // Capturing env by reference is sound because join below waits for the job. The lease also lives
  // until this function returns, so the flag covers the whole inspection.
  auto handle = runtime.spawn_blocking([&env, items = std::move(items)] { return inspect_history_items(env, items); });
  auto outcome = handle.join();
  // This is a failure of the job itself; an error from inspect_history_items travels inside the
  // outcome and is returned unchanged.
  if (!outcome) return fail("word-render:history-failed");
  return std::move(*outcome);
}

}  // namespace native_runtime::office::word
