/*
 * Serves the query requests of a window from its result slot, which holds the ticket, query and
 * rows of the last search. A search raises the lane's epoch, waits for the lane's permit, runs the
 * page query on the blocking pool and stores the rows under `slots_mutex`; its reply carries the
 * ticket. The check, reveal and thumbnail requests must send that ticket back to reach the stored
 * rows. Pool jobs run without `slots_mutex`, so what was read from the slot or lane before a job
 * is compared again after it, before a result is stored or an image handed out.
 */
#include "native_runtime/file_search/query/query_actions.h"

#include <array>
#include <future>

#include "base/runtime.h"
#include "native_runtime/file_search/index/index_handle.h"
#include "native_runtime/file_search/index/index_roots.h"
#include "native_runtime/file_search/query/query_jobs.h"
#include "native_runtime/file_search/reporting.h"
#include "native_runtime/file_search/service_state.h"
#include "native_runtime/file_search/worker/worker_client.h"
#include "os/mounts.h"
#include "os/random.h"
#include "payload/base64.h"
#include "payload/file_search_query.h"
#include "payload/json.h"
#include "payload/path_rules.h"
#include "payload/write.h"

namespace native_runtime::file_search {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kDefaultLimit = 50;
// Equals the length of the signature, so the comparison in `is_png` does not read past a short
// buffer.
constexpr std::size_t kMinPngBytes = 8;
constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::string_view kPendingEvent = "file-search-pending";

// The unexpected value converts to a `base::Result` of whatever type the caller returns, so one
// helper serves them all.
std::unexpected<std::string> failure(std::string_view code) { return std::unexpected(std::string(code)); }

// The pointer leads into `request` and lives no longer than it. Null means no such key, or no
// object at all; a key with a JSON null gives a pointer to that null, which callers test for
// themselves.
const payload::Json* member(const payload::Json& request, const char* key) {
  if (!request.is_object()) return nullptr;
  auto it = request.find(key);
  return it == request.end() ? nullptr : &*it;
}

base::Result<std::string> string_member(const payload::Json& request, const char* key) {
  const payload::Json* value = member(request, key);
  if (!value || !value->is_string()) return failure("file-search:query");
  return value->get<std::string>();
}

// A job of the blocking pool; one that cannot be joined is "file-search:worker".
template <class F>
auto run_blocking(FileSearchState& state, F job) -> std::invoke_result_t<F&> {
  FileSearchHost* host = state.host();
  base::Runtime& runtime = host ? host->runtime() : base::Runtime::global();
  // The calling thread waits for the job, which is why jobs may borrow the state and the index
  // handle by reference or raw pointer.
  auto outcome = runtime.spawn_blocking(std::move(job)).join();
  if (!outcome) return failure("file-search:worker");
  // Two results are nested here: the outer one says whether the job was joined, the inner one is
  // the job's own success or error.
  return std::move(*outcome);
}

os::Env& env_of(FileSearchState& state) { return state.host()->env(); }

// "search" requires all three members before the record reader, which would
// give missing ones their defaults.
base::Result<Query> read_search_query(const payload::Json& request) {
  const payload::Json* value = member(request, "query");
  if (!value || !value->is_object()) return failure("file-search:query");
  for (const char* key : {"text", "extension", "sort"}) {
    if (!value->contains(key)) return failure("file-search:query");
  }
  auto query = payload::file_search::read_query(*value);
  if (!query) return failure("file-search:query");
  return *query;
}

// A missing or null limit gives 50. Zero, negative numbers, strings, fractions and even 50.0,
// which is stored as a floating-point number, are refused.
base::Result<std::uint64_t> read_limit(const payload::Json& request) {
  const payload::Json* value = member(request, "limit");
  if (!value || value->is_null()) return kDefaultLimit;
  // A value built in this process may hold a positive number as signed.
  if (!value->is_number_integer() || (!value->is_number_unsigned() && value->get<std::int64_t>() < 0)) {
    return failure("file-search:query");
  }
  const auto limit = value->get<std::uint64_t>();
  // A first page is stored without a count check of its own, so this bound keeps it from asking
  // for more rows than the slot may hold.
  if (limit < 1 || limit > kMaxSlotRows) return failure("file-search:query");
  return limit;
}

// Compares the JSON forms, so two queries are the same when everything `query_to_json` writes for
// them is.
bool same_query(const Query& a, const Query& b) { return query_to_json(a) == query_to_json(b); }

bool lane_moved(IndexState& index, std::size_t slot, std::uint64_t epoch) {
  return index.lanes.at(slot).epoch.load(std::memory_order_seq_cst) != epoch;
}

// Copied out of the slot under its mutex, so the page request can be built after the mutex is
// released.
struct Continuation {
  std::uint64_t after = 0;
  std::uint64_t generation = 0;
  std::uint64_t shown = 0;
};

// Under `slots`: the cursor must name the slot's ticket, one of its rows and
// the same normalised query.
base::Result<Continuation> check_cursor(const ResultSlot& slot, const payload::Json& cursor, const Query& query) {
  // `member` gives null for a cursor that is no object, so a malformed cursor is reported as
  // stale, like an outdated one.
  const payload::Json* ticket = member(cursor, "ticket");
  const payload::Json* after = member(cursor, "after");
  if (!ticket || !ticket->is_string() || !after || !after->is_string()) return failure("file-search:stale-query");
  const auto id = parse_row_id(after->get_ref<const std::string&>());
  if (!id || ticket->get_ref<const std::string&>() != slot.key || !slot.rows.contains(*id) ||
      !same_query(query, slot.query)) {
    return failure("file-search:stale-query");
  }
  return Continuation{*id, slot.generation, static_cast<std::uint64_t>(slot.rows.size())};
}

std::optional<std::string> longest_root(const std::string& path, const std::vector<std::string>& roots) {
  std::vector<fs::path> paths(roots.begin(), roots.end());
  const auto index = payload::file_search::resolve_service_path(path, paths);
  if (!index) return std::nullopt;
  // `paths` mirrors `roots` element by element, so the index picks the original string, not one
  // rebuilt from a path.
  return roots[*index];
}

bool is_png(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= kMinPngBytes && bytes.size() <= kMaxThumbnailBytes &&
         std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin());
}

}  // namespace

base::Result<LanePermit> await_index_lock(IndexState& index, std::size_t slot, std::uint64_t epoch) {
  IndexLane& lane = index.lanes.at(slot);
  // `acquire` hands the permit to a callback; the promise turns that into a wait of this thread.
  // With a free lane the callback runs inside `acquire`, and `get` returns at once.
  std::promise<LanePermit> granted;
  auto permit_future = granted.get_future();
  lane.lock.acquire([&granted](LanePermit permit) { granted.set_value(std::move(permit)); });
  LanePermit permit = permit_future.get();
  // A newer search raises the epoch before it queues. Say searches with epochs 5 and 6 both wait:
  // the first gets the permit, reads 6, releases and fails, and the second then runs.
  if (lane.epoch.load(std::memory_order_seq_cst) != epoch) {
    permit.release();
    return failure("file-search:cancelled");
  }
  return permit;
}

base::Result<payload::Json> search_action(FileSearchState& state, std::string_view label,
                                          const payload::Json& request) {
  if (auto gate = check_query_window(state, label); !gate) return std::unexpected(gate.error());
  const std::size_t s = slot_of(label);
  // Query and limit are read before the epoch is raised, so a request refused for either does not
  // cancel a search under way.
  auto query = read_search_query(request);
  if (!query) return std::unexpected(query.error());
  const payload::Json* cursor = member(request, "cursor");
  if (cursor && cursor->is_null()) cursor = nullptr;
  auto limit = read_limit(request);
  if (!limit) return std::unexpected(limit.error());
  auto normalized = normalize_query(*query);
  if (!normalized) return std::unexpected(normalized.error());
  auto storage = with_index_storage(state);
  if (!storage) return std::unexpected(storage.error());
  IndexState& index = *(*storage)->state();

  // Supersedes every older search of the slot.
  const std::uint64_t epoch = index.lanes.at(s).epoch.fetch_add(1, std::memory_order_seq_cst) + 1;
  auto permit = await_index_lock(index, s, epoch);
  if (!permit) return std::unexpected(permit.error());

  std::string key;
  std::optional<Continuation> continuation;
  if (!cursor) {
    auto ticket = os::random_hex(16);
    if (!ticket) return failure("file-search:query");
    key = std::move(*ticket);
    reset_thumbnail_token(state, s);
    std::lock_guard lock(state.slots_mutex);
    // The old result set goes before the pass runs, so a search that fails or is superseded later
    // does not bring it back.
    state.slots[s] = ResultSlot{};
  } else {
    std::lock_guard lock(state.slots_mutex);
    // Checked only once the permit is held: an earlier search of the slot may have replaced its
    // rows during the wait.
    auto checked = check_cursor(state.slots[s], *cursor, *normalized);
    if (!checked) return std::unexpected(checked.error());
    continuation = *checked;
    key = state.slots[s].key;
  }

  PageQueryRequest page_request;
  page_request.query = *normalized;
  page_request.limit = *limit;
  if (continuation) {
    page_request.cursor = continuation->after;
    page_request.expected_generation = continuation->generation;
    page_request.shown = continuation->shown;
  }
  // The job borrows the handle this call holds: the last reference must not
  // end on a pool thread, where the handle's end would join the indexer.
  IndexHandle* handle = storage->get();
  auto page = run_blocking(state, [&state, handle, s, epoch, page_request] {
    return run_page_query_job(env_of(state), *handle->state(), QueryLaneTicket{s, epoch}, page_request);
  });
  if (!page) return std::unexpected(page.error());
  if (lane_moved(index, s, epoch)) return failure("file-search:cancelled");

  bool next_page = false;
  {
    std::lock_guard lock(state.slots_mutex);
    // Compared again under the mutex, since the epoch may have moved while this thread waited for
    // it; a superseded page must not reach the slot.
    if (lane_moved(index, s, epoch)) return failure("file-search:cancelled");
    ResultSlot& slot = state.slots[s];
    // A restarted continuation replaces the rows gathered so far but keeps the ticket. The reply's
    // "replace" tells the caller to drop its own.
    if (!continuation || page->restarted) {
      slot = ResultSlot{key, *normalized, page->page.fingerprint, page->paths, page->generation};
    } else {
      std::size_t added = 0;
      // Only new ids count, since a known id is overwritten in place: 100 stored rows and a page
      // of 50 with 10 known ids make 140, not 150.
      for (const auto& [id, path] : page->paths) added += slot.rows.contains(id) ? 0 : 1;
      // Checked before adding, so the slot never holds more than its cap.
      if (slot.rows.size() + added > kMaxSlotRows) return failure("file-search:query-limit");
      for (const auto& [id, path] : page->paths) slot.rows.insert_or_assign(id, path);
    }
    // The empty-page test also guards `rows.back()` below, from which the cursor is built.
    next_page = page->page.more && slot.rows.size() < kMaxSlotRows && !page->page.rows.empty();
  }

  payload::Json reply = payload::Json::object();
  reply["query"] = query_to_json(*normalized);
  reply["result"] = query_page_to_json(page->page);
  // A null cursor marks the last page. Sent back as it is, it would start a new first page,
  // because a null cursor is read as none.
  reply["cursor"] = next_page ? payload::Json{{"ticket", key}, {"after", page->page.rows.back().id}} : payload::Json();
  reply["ticket"] = key;
  reply["generation"] = page->generation;
  reply["replace"] = page->restarted;
  reply["index"] = serialize_index_status(snapshot_index_state(*handle));
  // Released ahead of the function's end, so the lane's next request need not wait for the last
  // window check.
  permit->release();
  // Asked a second time because the answer may have changed during the wait and the pass.
  if (auto gate = check_query_window(state, label); !gate) return std::unexpected(gate.error());
  return reply;
}

base::Result<payload::Json> query_check_action(FileSearchState& state, std::string_view label,
                                               const payload::Json& request) {
  if (auto gate = check_query_window(state, label); !gate) return std::unexpected(gate.error());
  auto ticket = string_member(request, "ticket");
  if (!ticket) return std::unexpected(ticket.error());
  const std::size_t s = slot_of(label);
  auto storage = with_index_storage(state);
  if (!storage) return std::unexpected(storage.error());
  IndexState& index = *(*storage)->state();
  // Loaded, not raised: a check cancels no search, but is itself dropped when a newer search moves
  // the epoch.
  const std::uint64_t epoch = index.lanes.at(s).epoch.load(std::memory_order_seq_cst);
  auto permit = await_index_lock(index, s, epoch);
  if (!permit) return std::unexpected(permit.error());

  QueryJobRequest job_request;
  {
    std::lock_guard lock(state.slots_mutex);
    const ResultSlot& slot = state.slots[s];
    // An empty ticket is refused by itself, so it cannot match a slot whose key is empty.
    if (ticket->empty() || *ticket != slot.key) return failure("file-search:stale-query");
    job_request.query = slot.query;
    job_request.fingerprint = slot.fingerprint;
  }
  IndexHandle* handle = storage->get();
  auto checked = run_blocking(state, [&state, handle, s, epoch, job_request] {
    return run_query_job(env_of(state), *handle->state(), QueryLaneTicket{s, epoch}, job_request);
  });
  if (!checked) return std::unexpected(checked.error());
  {
    std::lock_guard lock(state.slots_mutex);
    ResultSlot& slot = state.slots[s];
    // The job ran without the mutex, so the slot must still hold the checked result set. If the
    // result did change, the slot keeps its old generation, which the next continuation passes as
    // the expected one.
    if (slot.key != *ticket || lane_moved(index, s, epoch)) return failure("file-search:cancelled");
    // Confirmed: a later continuation need not start again from the top.
    if (!checked->changed) slot.generation = checked->generation;
  }
  payload::Json extensions = payload::Json::array();
  for (const auto& extension : checked->extensions) extensions.push_back(extension);
  payload::Json reply{{"changed", checked->changed}, {"generation", checked->generation}, {"extensions", extensions}};
  permit->release();
  if (auto gate = check_query_window(state, label); !gate) return std::unexpected(gate.error());
  return reply;
}

base::Result<payload::Json> query_invalidate_action(FileSearchState& state, std::string_view label) {
  // Comes before the event, so a failed reset tells the results window nothing.
  if (auto reset = reset_result_slot(state, slot_of(label)); !reset) return std::unexpected(reset.error());
  if (label == kBarLabel) {
    if (FileSearchHost* host = state.host()) host->emit_to(kResultsLabel, kPendingEvent, "null");
  }
  return file_search_state_json(state);
}

base::Result<payload::Json> reveal_action(FileSearchState& state, std::string_view label,
                                          const payload::Json& request) {
  if (auto gate = check_query_window(state, label); !gate) return std::unexpected(gate.error());
  auto id = string_member(request, "id");
  if (!id) return std::unexpected(id.error());
  auto ticket = string_member(request, "ticket");
  if (!ticket) return std::unexpected(ticket.error());
  // No lane permit is taken, so showing a file neither waits for a search nor cancels one.
  auto row = resolve_slot_row(state, slot_of(label), *id, *ticket);
  if (!row) return std::unexpected(row.error());
  auto storage = with_index_storage(state);
  if (!storage) return std::unexpected(storage.error());
  auto shown = run_blocking(state, [&state, row = *row]() -> base::Status {
    os::Env& env = env_of(state);
    auto mounts = os::read_mount_table(env);
    // An unreadable mount table does not stop the action; an empty one is passed instead.
    return reveal_indexed_path(env, mounts ? *mounts : os::MountTable{}, row.roots, *row.path);
  });
  // Any failure, even of joining the job, also sets the index's `changed` flag.
  if (!shown) {
    (*storage)->state()->changed.store(true, std::memory_order_seq_cst);
    return std::unexpected(shown.error());
  }
  if (label != kMainLabel && state.ports.apply_search_layout) {
    // The file has been shown by now, so an error from here concerns the layout alone.
    if (auto collapsed = state.ports.apply_search_layout(state, std::nullopt, false, false); !collapsed) {
      return std::unexpected(collapsed.error());
    }
  }
  return file_search_state_json(state);
}

base::Result<payload::Json> thumbnail_action(FileSearchState& state, std::string_view label,
                                             const payload::Json& request) {
  if (auto gate = check_query_window(state, label); !gate) return std::unexpected(gate.error());
  auto id = string_member(request, "id");
  if (!id) return std::unexpected(id.error());
  auto ticket = string_member(request, "ticket");
  if (!ticket) return std::unexpected(ticket.error());
  const std::size_t s = slot_of(label);
  auto row = resolve_slot_row(state, s, *id, *ticket);
  if (!row) return std::unexpected(row.error());
  // Held until the reply is built.
  ThumbnailPermit permit = state.thumbnail_permits->try_acquire();
  if (!permit.held()) return failure("file-search:busy");
  CancelToken token;
  {
    std::lock_guard lock(state.thumbnail_tokens_mutex);
    token = state.thumbnail_tokens[s];
  }
  // Looked up again after the token is read: a search in between may have replaced both token and
  // rows.
  row = resolve_slot_row(state, s, *id, *ticket);
  if (!row) return std::unexpected(row.error());
  auto root = longest_root(*row->path, row->roots);
  if (!root) return failure("file-search:forbidden");
  const std::string path = *row->path;
  auto image = run_blocking(state, [&state, path, root = std::move(*root), token] {
    // The job gets an empty permit, since the real one stays in this frame until the image is
    // encoded.
    ThumbnailJob job{path, std::make_shared<const std::string>(root), token, ThumbnailPermit{}};
    return run_thumbnail_job(env_of(state), std::move(job));
  });
  if (!image) return std::unexpected(image.error());
  row = resolve_slot_row(state, s, *id, *ticket);
  if (!row) return std::unexpected(row.error());
  // The ticket alone is not enough: a restarted or continued search keeps it while storing another
  // path under the same id, and the image would then belong to a different file.
  if (!payload::paths_equal(*row->path, path, payload::kNativePathStyle)) return failure("file-search:stale-query");
  payload::Json reply;
  // No image, or bytes that fail the size or signature test, leave the reply null; that is not an
  // error.
  if (*image && is_png(**image)) reply = {{"image", "data:image/png;base64," + payload::encode_base64_standard(**image)}};
  permit.release();
  if (auto gate = check_query_window(state, label); !gate) return std::unexpected(gate.error());
  return reply;
}

}  // namespace native_runtime::file_search
