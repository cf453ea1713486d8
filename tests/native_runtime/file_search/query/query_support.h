/*
 * Shared helpers that turn short specs into a filled entry cache, run a query over it and reduce
 * the resulting page to its row ids for comparison.
 */
#pragma once
// Entries and caches for the query suite.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native_runtime/file_search/index/entry_cache.h"
#include "native_runtime/file_search/query/query_execution.h"
#include "native_runtime/file_search/query/query_records.h"

namespace native_runtime::file_search::test {

using Ids = std::vector<std::string>;

// Unless a spec says otherwise, entries share size 1 and time 100 and therefore tie on both. An
// unknown size or time has to be passed as nullopt.
struct EntrySpec {
  std::int64_t id;
  std::string path;
  std::optional<std::uint64_t> size = 1;
  std::optional<std::uint64_t> modified = 100;
  bool scanned = true;
};

inline IndexEntry make_entry(const EntrySpec& spec) {
  // Calling value() presumes that the path is one make_index_entry accepts.
  return make_index_entry(spec.path, spec.size, spec.modified, spec.id, spec.scanned).value();
}

inline EntryCache make_cache(const std::vector<EntrySpec>& specs) {
  EntryCache cache;
  for (const auto& spec : specs) cache_upsert(cache, make_entry(spec));
  return cache;
}

inline Query query(std::string text, std::string extension = "", Sort sort = Sort::Relevance) {
  return Query{std::move(text), std::move(extension), sort};
}

// The query over the whole cache, never superseded.
inline base::Result<QueryPage> run(const EntryCache& cache, const Query& q, std::uint64_t limit = 100,
                                   std::optional<std::size_t> start = std::nullopt) {
  // Entries and extension counts come from the same cache, so they describe the same set of files.
  return execute_query_variant(cache.entries(), q, limit, start, cache.extension_counts(), QueryCancel{});
}

inline std::vector<std::string> row_ids(const QueryPage& page) {
  std::vector<std::string> ids;
  for (const auto& row : page.rows) ids.push_back(row.id);
  return ids;
}

}  // namespace native_runtime::file_search::test
