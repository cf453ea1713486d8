/*
 * Runs the two query jobs against the shared cache. Each job first gains the read lock through
 * take_read_access, which also establishes that the ticket's lane exists, and holds it until it
 * returns, so the generation, rows and extensions it reports describe one state of the cache. Both
 * jobs leave the fingerprint of a finished scan in their lane's memo. Only the re-run job reads
 * the memo, to answer without a scan while query and generation are the same.
 */
#include "native_runtime/file_search/query/query_jobs.h"

#include <charconv>
#include <chrono>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "native_runtime/file_search/index/index_state.h"
#include "native_runtime/file_search/query/query_execution.h"
#include "os/env.h"

namespace native_runtime::file_search {
namespace {

constexpr std::chrono::milliseconds kReadRetry{2};
// run_query_job keeps only the fingerprint, which covers every match.
constexpr std::uint64_t kCheckLimit = 1;

// The cache's read lock, tried every 2 ms while the lane's epoch is the
// job's.
base::Result<std::shared_lock<std::shared_mutex>> take_read_access(os::Env& env, IndexState& state,
                                                                   QueryLaneTicket ticket) {
  // The helpers below index lanes with the ticket's lane unchecked, so they may run only after
  // this function has succeeded.
  if (ticket.lane >= state.lanes.size()) return base::fail("file-search:cancelled");
  const auto& epoch = state.lanes[ticket.lane].epoch;
  for (;;) {
    if (epoch.load(std::memory_order_acquire) != ticket.epoch) return base::fail("file-search:cancelled");
    // A failed try leaves the lock unowned and the loop tests the epoch again; this also covers a
    // try that fails spuriously.
    std::shared_lock lock(state.cache_mutex, std::try_to_lock);
    if (lock.owns_lock()) return lock;
    env.sleep_for(kReadRetry);
  }
}

// The result points at the lane's own epoch, so it must not outlive the state.
QueryCancel cancel_of(const IndexState& state, QueryLaneTicket ticket) {
  return QueryCancel{&state.lanes[ticket.lane].epoch, ticket.epoch, {}};
}

// The fingerprint the lane's last pass found for this query at this
// generation, if it was that query at that generation.
std::optional<std::string> remembered_fingerprint(IndexState& state, QueryLaneTicket ticket, const Query& query,
                                                  std::uint64_t generation) {
  IndexLane& lane = state.lanes[ticket.lane];
  // The cache lock is shared, so two jobs of one lane can be here together; the memo needs its own
  // mutex.
  std::lock_guard lock(lane.memo_mutex);
  const auto& memo = lane.memo;
  // The page limit is not compared: the fingerprint covers every match, so a page of 50 rows and a
  // re-run with limit 1 leave the same value.
  if (!memo || memo->generation != generation || memo->text != query.text || memo->extension != query.extension ||
      memo->sort != static_cast<int>(query.sort))
    return std::nullopt;
  return memo->fingerprint;
}

void remember_fingerprint(IndexState& state, QueryLaneTicket ticket, const Query& query, std::uint64_t generation,
                          const std::string& fingerprint) {
  IndexLane& lane = state.lanes[ticket.lane];
  std::lock_guard lock(lane.memo_mutex);
  // A lane keeps one memo, so running query A, then B, then A again scans for the second A too.
  lane.memo = LaneResultMemo{generation, query.text, query.extension, static_cast<int>(query.sort), fingerprint};
}

std::optional<std::size_t> entry_position(const EntryCache& cache, std::uint64_t id) {
  // The cache's ids are signed; an id above the signed maximum would turn negative in the cast and
  // could name another entry.
  if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  const auto position = cache.find_id(static_cast<std::int64_t>(id));
  if (!position || *position >= cache.size()) return std::nullopt;
  return position;
}

}  // namespace

base::Result<QueryJobResult> run_query_job(os::Env& env, IndexState& state, QueryLaneTicket ticket,
                                           const QueryJobRequest& request) {
  auto access = take_read_access(env, state, ticket);
  if (!access) return std::unexpected(access.error());
  const EntryCache& cache = state.cache;
  const QueryCancel cancel = cancel_of(state, ticket);
  // Nothing in the cache moved since the last pass of this query: its
  // fingerprint still stands.
  if (auto known = remembered_fingerprint(state, ticket, request.query, cache.generation())) {
    // No scan follows on this path to notice a superseded lane, so the epoch is tested here.
    if (cancel.superseded()) return base::fail("file-search:cancelled");
    return QueryJobResult{cache.generation(), *known != request.fingerprint, cache.extension_names()};
  }
  auto page = execute_query(cache.entries(), request.query, kCheckLimit, cache.extension_counts(), cancel);
  if (!page) return std::unexpected(page.error());
  // Reached only after a complete scan, so a cancelled or failed pass leaves the memo as it was.
  remember_fingerprint(state, ticket, request.query, cache.generation(), page->fingerprint);
  return QueryJobResult{cache.generation(), page->fingerprint != request.fingerprint, std::move(page->extensions)};
}

base::Result<PageQueryResult> run_page_query_job(os::Env& env, IndexState& state, QueryLaneTicket ticket,
                                                 const PageQueryRequest& request) {
  auto access = take_read_access(env, state, ticket);
  if (!access) return std::unexpected(access.error());
  const EntryCache& cache = state.cache;

  std::uint64_t limit = 0;
  std::optional<std::size_t> start;
  bool restarted = false;
  if (!request.expected_generation || *request.expected_generation == cache.generation()) {
    if (request.cursor) {
      // With 9980 rows shown 20 are left, so the step is 20 rather than 50. Comparing before
      // subtracting keeps a larger shown from wrapping round.
      const std::uint64_t left = request.shown > kMaxShownRows ? 0 : kMaxShownRows - request.shown;
      limit = std::min(left, kPageStep);
    } else {
      limit = request.limit;
    }
    // Tested before the cursor is looked up: a caller already at the maximum gets this error even
    // if its cursor is gone.
    if (limit == 0) return base::fail("file-search:query-limit");
    if (request.cursor) {
      start = entry_position(cache, *request.cursor);
      if (!start) return base::fail("file-search:stale-query");
    }
  } else {
    // min(shown + 50, 10000) without the sum overflowing.
    limit = std::min(std::min(request.shown, kMaxShownRows) + kPageStep, kMaxShownRows);
    // The cursor and the request's limit are ignored and start stays empty: 100 rows shown give a
    // page of up to 150 from the top.
    restarted = true;
  }

  auto page = execute_query_variant(cache.entries(), request.query, limit, start, cache.extension_counts(),
                                    cancel_of(state, ticket));
  if (!page) return std::unexpected(page.error());
  remember_fingerprint(state, ticket, request.query, cache.generation(), page->fingerprint);
  PageQueryResult result;
  // Must precede the move below, which takes the rows out of the page.
  result.paths = row_paths(page->rows, cache);
  result.page = std::move(*page);
  result.generation = cache.generation();
  result.restarted = restarted;
  return result;
}

std::optional<std::uint64_t> parse_row_id(std::string_view text) {
  // from_chars accepts no plus sign, so one is removed; a second one, as in "++5", still fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing text such as "12a", which from_chars would otherwise read as 12.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

RowPaths row_paths(std::span<const QueryRow> rows, const EntryCache& cache) {
  RowPaths paths;
  for (const auto& row : rows) {
    const auto id = parse_row_id(row.id);
    // Rows without a usable id or a cached entry are skipped, so the map can hold fewer paths than
    // there are rows.
    if (!id) continue;
    const auto position = entry_position(cache, *id);
    if (!position) continue;
    // The new string owns its text, so the map stays usable after the read lock is released.
    paths.insert_or_assign(*id, std::make_shared<const std::string>(cache.path(*position)));
  }
  return paths;
}

}  // namespace native_runtime::file_search
