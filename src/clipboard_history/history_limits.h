#pragma once
// Keeping the history within the user's limits (age, entry count, stored
// size; favourites exempt) and the size accounting those limits use.
#include <cstdint>

#include "base/result.h"
#include "clipboard_history/history_store.h"
#include "clipboard_history/settings.h"

namespace clipboard_history {

// What one entry costs on top of its sealed source.
inline constexpr std::int64_t kEventOverheadBytes = 128;

// Deletes non-favourites captured before now − retentionDays, then the
// lowest non-favourite ids until the entry count and the stored size fit;
// "clipboard:capacity" when only favourites are left and the limits still do
// not hold. Runs inside the caller's transaction, if any.
base::Status enforce_history_limits(HistoryStore& store, const Settings& settings, std::int64_t now);

// The limits at the current time, each statement committing on its own, then
// up to 128 free pages given back to the file system; all of them when the
// trim took more than half of the entries.
base::Status trim_clipboard_history(HistoryStore& store, const Settings& settings);

// The sealed bodies and summaries of the contents, the sealed sources plus
// 128 bytes per entry, and the sealed notes.
base::Result<std::int64_t> history_size_bytes(HistoryStore& store);

// Contents no entry refers to any more.
base::Status delete_orphan_contents(HistoryStore& store);

}  // namespace clipboard_history
