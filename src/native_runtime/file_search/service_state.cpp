/*
 * Keeps the state that requests, background work and shutdown share, and the steps that change it.
 * Each group of fields has its own mutex, mostly held for a short scope and released before the
 * next is taken. Work is called off in two ways: by raising a shared token and by moving a counter
 * on, so that older work finds itself out of date. The index handle is opened on first need and
 * then shared. Initialisation loads the settings before anything that depends on them, and
 * shutdown sets `stopping` before it cancels anything.
 */
#include "native_runtime/file_search/service_state.h"

#include <shared_mutex>

#include "base/runtime.h"
#include "native_runtime/file_search/index/index_handle.h"
#include "native_runtime/file_search/index/indexer.h"
#include "native_runtime/file_search/query/query_jobs.h"
#include "native_runtime/file_search/reporting.h"
#include "payload/path_rules.h"

namespace native_runtime::file_search {
namespace {

constexpr std::size_t kThumbnailPermits = 2;

void set_flag(const CancelToken& token) {
  if (token) token->store(true, std::memory_order_seq_cst);
}

}  // namespace

// A token is replaced, never lowered, so work that holds a raised one stays cancelled.
CancelToken make_cancel_token() { return std::make_shared<std::atomic<bool>>(false); }

FileSearchState::FileSearchState()
    : thumbnail_permits(ThumbnailLimiter::create(kThumbnailPermits)),
      thumbnail_tokens{make_cancel_token(), make_cancel_token()} {}

FileSearchState::~FileSearchState() = default;

void FileSearchState::attach_host(std::shared_ptr<FileSearchHost> host) {
  std::lock_guard lock(host_mutex_);
  // The first host stays; a later call changes nothing, so pointers already given out by host()
  // are not invalidated by it.
  if (!host_) host_ = std::move(host);
}

FileSearchHost* FileSearchState::host() const {
  std::lock_guard lock(host_mutex_);
  return host_.get();
}

// Slot 0 belongs to the main window; every other label, known or not, shares slot 1.
std::size_t slot_of(std::string_view label) { return label == kMainLabel ? 0 : 1; }

base::Result<std::shared_ptr<IndexHandle>> with_index_storage(FileSearchState& state) {
  // Held while the index opens, so two first callers cannot open it twice; the second waits and
  // gets the same handle. A failure before the open stores nothing, so the next call tries again.
  std::lock_guard lock(state.storage_mutex);
  if (state.storage) return state.storage;
  FileSearchHost* host = state.host();
  if (!host) return base::fail("file-search:storage");
  auto data_dir = host->app_data_dir();
  if (!data_dir) return base::fail("file-search:storage");
  os::Env& env = host->env();
  IndexerConfig config;
  config.accelerated_road = host->accelerated_road();
  state.storage = open_index_blocking(env, *data_dir / "file-search" / "index.sqlite",
                                      IndexHandleOptions{make_indexer_thread_main(env, std::move(config)), {}});
  return state.storage;
}

std::shared_ptr<IndexHandle> current_index_storage(const FileSearchState& state) {
  std::lock_guard lock(state.storage_mutex);
  return state.storage;
}

CancelToken renew_cancel_token(FileSearchState& state) {
  std::lock_guard lock(state.cancel_token_mutex);
  // Raising the old token and replacing it happen under one lock: the earlier operation is told to
  // stop, and the new one starts with a flag that is still false.
  set_flag(state.cancel_token);
  state.cancel_token = make_cancel_token();
  return state.cancel_token;
}

void cancel_current_operation(FileSearchState& state) {
  std::lock_guard lock(state.cancel_token_mutex);
  // The raised token stays in place until renew_cancel_token puts a fresh one there.
  set_flag(state.cancel_token);
}

void reset_thumbnail_token(FileSearchState& state, std::size_t slot) {
  std::lock_guard lock(state.thumbnail_tokens_mutex);
  auto& token = state.thumbnail_tokens.at(slot);
  set_flag(token);
  token = make_cancel_token();
}

base::Status reset_result_slot(FileSearchState& state, std::size_t slot) {
  // The thumbnails are called off first, so this happens even when the index cannot be opened; in
  // that case the slot keeps its rows. Otherwise the lane's epoch moves on before the rows are
  // cleared.
  reset_thumbnail_token(state, slot);
  auto storage = with_index_storage(state);
  if (!storage) return base::fail(std::move(storage.error()));
  (*storage)->state()->lanes.at(slot).epoch.fetch_add(1, std::memory_order_seq_cst);
  std::lock_guard lock(state.slots_mutex);
  state.slots.at(slot) = ResultSlot{};
  return {};
}

// Turns a row id from a window back into a path. The id must belong to the result set named by
// `key`, still be in the index, still stand for the same path, and lie under a configured root.
// The locks are taken one after another, never nested, so the index may change between the steps;
// the path comparison catches an id that has come to mean another file.
base::Result<SlotRow> resolve_slot_row(FileSearchState& state, std::size_t slot, std::string_view id,
                                       std::string_view key) {
  const auto row_id = parse_row_id(id);
  if (!row_id) return base::fail("file-search:stale-query");
  auto storage = with_index_storage(state);
  if (!storage) return base::fail(std::move(storage.error()));
  SlotRow row;
  {
    std::lock_guard lock(state.inner_mutex);
    row.roots = state.inner.settings.roots;
  }
  SharedPath remembered;
  {
    std::lock_guard lock(state.slots_mutex);
    const ResultSlot& current = state.slots.at(slot);
    // A wrong key is treated as a missing row, so both answer "file-search:stale-query".
    auto found = current.key == key ? current.rows.find(*row_id) : current.rows.end();
    if (found == current.rows.end()) return base::fail("file-search:stale-query");
    remembered = found->second;
  }
  {
    IndexState& index = *(*storage)->state();
    std::shared_lock lock(index.cache_mutex);
    // Row ids are parsed as unsigned but the index looks them up as signed: 9223372036854775808
    // would turn negative in the cast below.
    if (*row_id > static_cast<std::uint64_t>(INT64_MAX)) return base::fail("file-search:unavailable");
    const auto position = index.cache.find_id(static_cast<std::int64_t>(*row_id));
    if (!position || *position >= index.cache.size()) return base::fail("file-search:unavailable");
    row.path = index.cache.entry(*position).path;
  }
  const std::string& cached = *row.path;
  // Equal bytes settle it at once; only differing spellings are put to the native path rules.
  if (!remembered || (cached != *remembered && !payload::paths_equal(cached, *remembered, payload::kNativePathStyle))) {
    return base::fail("file-search:stale-query");
  }
  // These are the roots in force now, not those of the query, so rows under a root removed since
  // are refused. With no roots every row is.
  for (const auto& root : row.roots) {
    if (payload::path_starts_with(cached, root, payload::kNativePathStyle)) return row;
  }
  return base::fail("file-search:forbidden");
}

base::Status check_query_window(const FileSearchState& state, std::string_view label) {
  std::lock_guard lock(state.inner_mutex);
  const FileSearchInner& inner = state.inner;
  // The main window may query only while the search feature is off, the search windows only while
  // it is on, expanded and visible.
  const bool allowed = label == kMainLabel
                           ? !inner.settings.enabled
                           : inner.settings.enabled && inner.expanded && !inner.hidden && !inner.suspended;
  if (!allowed) return base::fail("file-search:cancelled");
  return {};
}

namespace {

// Called under `inner`.
bool bar_eligible_locked(const FileSearchState& state) {
  // Unlike check_query_window this does not ask for `expanded`: a collapsed bar is still eligible.
  return state.inner.settings.enabled && !state.inner.hidden && !state.inner.suspended &&
         !state.stopping.load(std::memory_order_seq_cst);
}

void spawn_layout(FileSearchState& state, std::optional<std::uint64_t> expected, bool expanded) {
  if (!state.host() || !state.ports.apply_search_layout) return;
  // The values are captured by copy and the state comes in as `held`, so the task does not lean on
  // this call's locals.
  spawn_holding(
      state,
      [expected, expanded](FileSearchState& held) {
        base::ignore_result(held.ports.apply_search_layout(held, expected, expanded, false),
                            "a layout pass that finds nothing to lay out has nothing to report");
      },
      false);
}

}  // namespace

bool search_bar_eligible(const FileSearchState& state) {
  std::lock_guard lock(state.inner_mutex);
  return bar_eligible_locked(state);
}

std::uint64_t suspend_search_windows(FileSearchState& state) {
  // fetch_add returns the value before the step: from 7 the generation becomes 8 and the token is
  // 8, which resume_search_windows later compares.
  const std::uint64_t token = state.generation.fetch_add(1, std::memory_order_seq_cst) + 1;
  // Only the search windows' slot is emptied; the main window keeps its results.
  base::ignore_result(reset_result_slot(state, 1), "resetting a slot that may already be empty");
  {
    std::lock_guard lock(state.inner_mutex);
    state.inner.suspended = true;
    state.inner.menu_token.reset();
  }
  // Outside the scope above, since building the state locks inner_mutex again.
  emit_file_search_state(state);
  return token;
}

void resume_search_windows(FileSearchState& state, std::uint64_t token) {
  bool expanded = false;
  {
    std::lock_guard lock(state.inner_mutex);
    // Lifted whatever the token says; an outdated token only skips the layout.
    state.inner.suspended = false;
    expanded = state.inner.expanded;
  }
  // With token 8 and a generation that has reached 9, something newer has taken over and no layout
  // is started.
  if (state.generation.load(std::memory_order_seq_cst) != token) return;
  if (!search_bar_eligible(state)) return;
  spawn_layout(state, token, expanded);
}

void init_file_search(FileSearchState& state) {
  FileSearchHost* host = state.host();
  if (host) {
    // Loaded before the lock is taken, so no one waits on it meanwhile. The settings must be in
    // place before the ports run and before the bar's eligibility is tested, as that reads
    // `enabled`.
    auto settings = load_file_search_settings(host->env(), host->app_data_dir());
    std::lock_guard lock(state.inner_mutex);
    state.inner.settings = std::move(settings);
  }
  if (state.ports.start_initial_index) state.ports.start_initial_index(state);
  if (state.ports.watch_search_display) state.ports.watch_search_display(state);
  if (search_bar_eligible(state)) spawn_layout(state, std::nullopt, false);
}

void shutdown_file_search(FileSearchState& state) {
  // Set first: from here on new requests are refused and the bar no longer counts as eligible, so
  // the steps below are not undone by fresh work.
  state.stopping.store(true, std::memory_order_seq_cst);
  {
    // No check is scheduled once `stopping` is set.
    std::lock_guard lock(state.display_watch_mutex);
    FileSearchHost* host = state.host();
    if (host && state.display_watch_timer) (void)host->runtime().cancel_timer(*state.display_watch_timer);
    state.display_watch_timer.reset();
  }
  reset_thumbnail_token(state, 0);
  reset_thumbnail_token(state, 1);
  cancel_current_operation(state);
  // Makes the token of a suspension still pending outdated, so its resume starts no layout.
  state.generation.fetch_add(1, std::memory_order_seq_cst);
  // Looks only at an existing handle, as with_index_storage would open the index merely to finish
  // it.
  if (auto storage = current_index_storage(state)) finish_index_operation(*storage);
}

}  // namespace native_runtime::file_search
