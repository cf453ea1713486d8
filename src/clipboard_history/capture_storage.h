#pragma once
// Storing captured items: one entry per capture, one content row per
// distinct content (found by its keyed fingerprint), the limits applied in
// the same transaction; and the counts the status shows.
#include <cstdint>

#include "base/result.h"
#include "clipboard_history/history_store.h"
#include "clipboard_history/records.h"
#include "clipboard_history/settings.h"

namespace clipboard_history {

// The new entry's id. "clipboard:too-large" for a content outside the limits
// or one whose sealed body and summary alone exceed the size budget,
// "clipboard:image-invalid" for a picture without a thumbnail,
// "clipboard:capacity" when the limits leave no room or remove the new entry
// itself, "clipboard:key-failed" and "clipboard:storage-failed". A failed
// insert leaves nothing behind.
base::Result<std::int64_t> insert_clipboard_record(HistoryStore& store, const Content& content,
                                                   const Provenance& provenance, std::int64_t captured_at,
                                                   std::int32_t offset_minutes, const Settings& settings);

struct HistoryCounts {
  std::uint64_t total = 0;
  std::uint64_t since = 0;  // entries captured at or after `since`
  std::int64_t bytes = 0;   // the stored size
};

base::Result<HistoryCounts> count_history_events(HistoryStore& store, std::int64_t since);

// The highest entry id ever assigned (deleted ones included); 0 when none.
base::Result<std::int64_t> latest_event_id(HistoryStore& store);

}  // namespace clipboard_history
