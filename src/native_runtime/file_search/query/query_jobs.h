#pragma once
// The bodies of the two query jobs, which run on the blocking pool: a page of
// results with cursor paging, and a re-run that tells whether the result has
// changed since the caller's page. Each belongs to one of the index state's
// two lanes and gives up with "file-search:cancelled" as soon as the lane's
// epoch differs from the one read when the job was made; read access to the
// cache is tried every 2 ms rather than waited for, so a superseded job
// leaves at once even while a writer holds the cache.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "native_runtime/file_search/index/entry_cache.h"
#include "native_runtime/file_search/query/query_records.h"

namespace os {
class Env;
}

namespace native_runtime::file_search {

struct IndexState;

// Rows a cursor step adds, and the most a caller is ever shown.
inline constexpr std::uint64_t kPageStep = 50;
inline constexpr std::uint64_t kMaxShownRows = 10000;

// The job's lane (0 the main window, 1 the search windows) and the epoch
// read for it. No other lane is ever current: its jobs are cancelled.
struct QueryLaneTicket {
  std::size_t lane = 0;
  std::uint64_t epoch = 0;
};

struct QueryJobRequest {
  Query query;
  std::string fingerprint;  // of the page the caller shows now
};

struct QueryJobResult {
  std::uint64_t generation = 0;
  bool changed = false;  // the fingerprint differs from the request's
  std::vector<std::string> extensions;
};

struct PageQueryRequest {
  Query query;
  std::optional<std::uint64_t> expected_generation;
  std::optional<std::uint64_t> cursor;  // id of the last row the caller has
  std::uint64_t shown = 0;              // rows the caller shows already
  std::uint64_t limit = 0;              // the first page's size
};

using RowPaths = std::unordered_map<std::uint64_t, SharedPath>;

struct PageQueryResult {
  QueryPage page;
  std::uint64_t generation = 0;
  bool restarted = false;  // computed from the top because the cache changed
  RowPaths paths;          // row id -> the cached entry's shared path
};

// Re-runs the query over the whole cache.
base::Result<QueryJobResult> run_query_job(os::Env& env, IndexState& state, QueryLaneTicket ticket,
                                           const QueryJobRequest& request);

// One page: the first page with the request's limit, a cursor step of at most
// 50 rows (never past 10000 shown), or, when the cache's generation is not
// the expected one, the rows shown plus 50 again from the top.
// "file-search:query-limit" for a limit of 0; "file-search:stale-query" for a
// cursor the cache no longer holds; the engine's errors.
base::Result<PageQueryResult> run_page_query_job(os::Env& env, IndexState& state, QueryLaneTicket ticket,
                                                 const PageQueryRequest& request);

// An unsigned decimal id: an optional "+", then digits only, no overflow.
std::optional<std::uint64_t> parse_row_id(std::string_view text);

// The cached path of each row whose id the cache holds; a later row with the
// same id replaces an earlier one.
RowPaths row_paths(std::span<const QueryRow> rows, const EntryCache& cache);

}  // namespace native_runtime::file_search
