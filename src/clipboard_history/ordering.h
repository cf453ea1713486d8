#pragma once
// The user's note on a history entry and the manual order of the history
// and of the phrase library. The caller holds the store lock.
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "clipboard_history/history_store.h"
#include "clipboard_history/settings.h"

namespace clipboard_history {

inline constexpr std::size_t kMaxNoteBytes = 4096;

// A blank note removes the entry's note. "clipboard:invalid-note",
// "clipboard:not-found", "clipboard:note-capacity" (the old note stays).
base::Status save_history_note(HistoryStore& store, std::int64_t id, std::string_view note);

// Moves `id` directly above (or, with `after`, below) `target_id` and
// renumbers the collection n..1 from the top. "clipboard:order-changed" when
// either is no longer in the order.
base::Status reorder_collection(HistoryStore& store, Collection collection, std::int64_t id, std::int64_t target_id,
                                bool after);

}  // namespace clipboard_history
