#pragma once
// One file-name query over the entry cache: every entry is matched against
// the query's terms and its extension filter, the matches are ranked by the
// query's sort, one page after an optional start entry is kept in a bounded
// heap, and the page tells how many entries match in all, the extensions of
// the whole cache and the fingerprint of the whole result. The caller holds
// the cache's read lock; the cache is never changed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "native_runtime/file_search/index/entry_cache.h"
#include "native_runtime/file_search/query/query_records.h"

namespace native_runtime::file_search {

inline constexpr std::uint64_t kMaxQueryLimit = 10000;
// Entries scanned between two looks at the lane's epoch.
inline constexpr std::uint64_t kSupersedeCheckInterval = 128;
// Entries per chunk when a pass over the cache is split across cores.
inline constexpr std::size_t kQueryChunkEntries = 32768;

using ExtensionCounts = std::map<std::string, std::uint64_t, std::less<>>;

// The lane a query belongs to: the query is abandoned with
// "file-search:cancelled" once the lane's epoch differs from `expected`.
struct QueryCancel {
  const std::atomic<std::uint64_t>* epoch = nullptr;  // none: never superseded
  std::uint64_t expected = 0;
  // Called with the number of entries scanned so far after each entry is
  // counted (tests measure how far a superseded scan runs).
  std::function<void(std::uint64_t scanned)> on_scanned;

  bool superseded() const { return epoch != nullptr && epoch->load(std::memory_order_acquire) != expected; }
};

// The page of the first `limit` matches (1 to 10000). Errors:
// "file-search:query" (limit, query refused by normalisation, a term the
// matcher refuses), "file-search:cancelled" (the lane moved on: tested after
// normalisation, before every 128th entry and after the scan).
base::Result<QueryPage> execute_query(std::span<const IndexEntry> entries, const Query& query, std::uint64_t limit,
                                      const ExtensionCounts& extensions, const QueryCancel& cancel);

// The same with a start: the page holds the matches ordered after the entry
// at position `start` of `entries` (the last row the caller has), and `more`
// tells whether further matches follow the page. "file-search:stale-query"
// when that entry no longer matches every term (or is not in `entries`).
base::Result<QueryPage> execute_query_variant(std::span<const IndexEntry> entries, const Query& query,
                                              std::uint64_t limit, std::optional<std::size_t> start,
                                              const ExtensionCounts& extensions, const QueryCancel& cancel);

// The same over the cache's columns, with the same results: a large pass is
// split into chunks on the blocking pool, each with its own bounded heap,
// and merged in the query's order. The record forms above scan in one pass
// and stay the reference for the split one.
base::Result<QueryPage> execute_query(const EntryList& entries, const Query& query, std::uint64_t limit,
                                      const ExtensionCounts& extensions, const QueryCancel& cancel);
base::Result<QueryPage> execute_query_variant(const EntryList& entries, const Query& query, std::uint64_t limit,
                                              std::optional<std::size_t> start, const ExtensionCounts& extensions,
                                              const QueryCancel& cancel);

}  // namespace native_runtime::file_search
