#pragma once
// The phrase library: reusable texts with a title and a note, each sealed in
// its row, kept unique by a keyed fingerprint of the normalised text, and
// listed in the library's manual order. The caller holds the store lock.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "clipboard_history/history_store.h"
#include "clipboard_history/payloads.h"
#include "clipboard_history/settings.h"

namespace clipboard_history {

inline constexpr std::size_t kMaxPhraseTitleBytes = 256;
inline constexpr std::size_t kMaxPhraseTextBytes = 65536;
inline constexpr std::size_t kMaxPhraseNoteBytes = 4096;
inline constexpr std::int64_t kMaxPhrases = 2000;
inline constexpr std::int64_t kMaxPhraseBodyBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kPhrasePageSize = 50;
inline constexpr std::size_t kPhraseListCharacters = 240;
inline constexpr std::size_t kPhraseTitleFromHistoryCharacters = 60;

// HMAC over "phrase:" and the text with CR LF as LF and White_Space trimmed.
base::Result<std::string> phrase_fingerprint(KeyBytes key, std::string_view text);

base::Result<Phrase> read_phrase(HistoryStore& store, std::int64_t id);
// A new phrase (no id) goes to the top of the order; an update keeps its
// id, creation time and rank.
base::Result<Phrase> save_phrase(HistoryStore& store, std::optional<std::int64_t> id, std::string_view title,
                                 std::string_view text, std::string_view note);
// A new phrase from a text entry, titled by its first non-blank line.
base::Result<Phrase> save_phrase_from_history(HistoryStore& store, std::int64_t history_id);
base::Status delete_phrase(HistoryStore& store, std::int64_t id);
// One page below the cursor phrase's rank; a phrase that does not open is
// left out (only its id is logged).
base::Result<PhrasePage> list_phrase_page(HistoryStore& store, const PhraseQuery& query,
                                          const std::atomic<std::uint64_t>& tickets, std::uint64_t ticket);

// The first non-blank line, trimmed, at most 60 characters; empty if none.
std::string phrase_title_from_text(std::string_view text);

}  // namespace clipboard_history
