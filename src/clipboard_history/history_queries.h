#pragma once
// Reading and maintaining the history for the front end: the paged list with
// its filters and search, one record, its content, favourites, last use,
// deletion and clearing. The caller holds the store lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "base/result.h"
#include "clipboard_history/history_store.h"
#include "clipboard_history/payloads.h"
#include "clipboard_history/records.h"
#include "clipboard_history/settings.h"

namespace clipboard_history {

inline constexpr std::uint64_t kDefaultPageLimit = 50;
inline constexpr std::size_t kMaxSearchBytes = 512;
inline constexpr std::size_t kMaxDeleteIds = 10000;

// "clipboard:not-found", "clipboard:record-damaged", "clipboard:key-failed"
// or "clipboard:storage-failed".
base::Result<ClipboardRecordView> read_history_record(HistoryStore& store, std::int64_t id);
base::Result<Content> read_history_content(HistoryStore& store, std::int64_t id);
base::Result<ClipboardRecordDetail> read_history_detail(HistoryStore& store, std::int64_t id);

// Entries a scan looks at between two chances to give the store lock up.
inline constexpr std::size_t kScanChunkRows = 200;

// Called by a long scan between chunks, with no statement of the store
// running: it may let the store lock go and take it again.
using ScanPause = std::function<void()>;

// One page below the query's cursor, within its snapshot. Ends with
// "clipboard:cancelled" once `tickets` no longer holds `ticket`. An entry
// whose sealed values do not open is left out (only its id is logged), so
// one damaged entry does not hide the rest of the history. Every
// kScanChunkRows entries `pause` runs; the scan goes on below the last
// entry it looked at, so entries captured meanwhile (above the snapshot, or
// at the top of the order) stay out of this page.
base::Result<ClipboardHistoryPage> list_history_page(HistoryStore& store, const Query& query,
                                                     const std::atomic<std::uint64_t>& tickets, std::uint64_t ticket,
                                                     const ScanPause& pause = {});

// Unknown ids change nothing and succeed.
base::Status set_history_favorite(HistoryStore& store, std::int64_t id, bool favorite);
base::Status mark_history_used(HistoryStore& store, std::int64_t id);

// All of them or none, then free pages returned; "clipboard:invalid-query"
// past 10000 ids.
base::Status delete_history_records(HistoryStore& store, std::span<const std::int64_t> ids);
// Every entry but the favourites (or every entry), then the file rebuilt.
base::Status clear_history(HistoryStore& store, bool include_favorites);

}  // namespace clipboard_history
