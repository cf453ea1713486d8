/*
 * Turns the machine's volumes into index roots and keeps them current. A run has two halves:
 * compute_automatic_roots lists the volumes and merges in the remembered ones, then
 * setup_automatic_index starts indexing over that list, saves it in the settings and stores it as
 * the snapshot. Resuming runs both halves once, while the watch cycle runs the second only when
 * the list differs from the snapshot. The caller holds automatic_lock across both halves, and
 * setup takes index_lock itself, so a caller must not hold that one.
 */
#include "native_runtime/file_search/index_control/automatic_index.h"

#include <algorithm>
#include <mutex>

#include "base/runtime.h"
#include "native_runtime/file_search/accelerator/install_layout.h"
#include "native_runtime/file_search/index_control/blocking_steps.h"
#include "native_runtime/file_search/index_control/index_jobs.h"
#include "native_runtime/file_search/index/index_handle.h"
#include "native_runtime/file_search/reporting.h"
#include "native_runtime/file_search/settings.h"
#include "os/env.h"
#include "payload/json.h"
#include "payload/path_rules.h"

namespace native_runtime::file_search {
namespace {

std::unexpected<std::string> failure(std::string_view code) { return std::unexpected(std::string(code)); }

// A null token counts as not cancelled.
bool is_set(const CancelToken& token) { return token && token->load(std::memory_order_seq_cst); }

bool stopping(const FileSearchState& state) { return state.stopping.load(std::memory_order_seq_cst); }

// Returns a copy, so the caller can work on without inner_mutex but does not see later changes.
FileSearchSettings settings_of(const FileSearchState& state) {
  std::lock_guard lock(state.inner_mutex);
  return state.inner.settings;
}

// The kind is left out: a root that differs only there does not count as changed. The marks are
// compared, so a volume that disappears does count.
bool same_entry(const AutomaticRoot& a, const AutomaticRoot& b) {
  return a.path == b.path && a.identity == b.identity && a.marks == b.marks;
}

bool same_list(const std::vector<AutomaticRoot>& a, const std::vector<AutomaticRoot>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_entry);
}

base::Runtime& runtime_of(FileSearchState& state) {
  FileSearchHost* host = state.host();
  return host ? host->runtime() : base::Runtime::global();
}

// Phase and error change under one hold of status_mutex, so a reader that takes the mutex never
// sees one without the other. When the storage itself cannot be had, nothing is recorded.
void record_start_failure(FileSearchState& state, const std::string& error) {
  auto storage = with_index_storage(state);
  if (!storage) return;
  IndexState& index = *(*storage)->state();
  std::lock_guard lock(index.status_mutex);
  index.status.phase = std::string(kPhaseError);
  index.status.error = error;
}

// Each timer fires once and is set again after its cycle ends, so the cycles of this chain never
// overlap and the interval counts from the end of the last one. Only a weak pointer is kept
// between cycles, so a waiting timer does not keep the state alive. A stopping state, or one
// already gone, ends the chain.
void schedule_watch(std::weak_ptr<FileSearchState> weak, std::shared_ptr<const IndexControl> control) {
  auto state = weak.lock();
  if (!state) return;
  // Read before the call below, because `control` is moved into the lambda among that call's
  // arguments.
  const auto interval = control->watch_interval;
  runtime_of(*state).schedule_after(interval, [weak = std::move(weak), control = std::move(control)]() mutable {
    auto state = weak.lock();
    if (!state) return;
    if (automatic_watch_cycle(*state) == WatchCycle::Stopping) return;
    state.reset();
    schedule_watch(std::move(weak), std::move(control));
  });
}

}  // namespace

AutomaticRoot automatic_root_of(const IndexRootEntry& entry) {
  AutomaticRoot root;
  root.path = entry.root;
  root.kind = entry.kind;
  root.identity = entry.key;
  root.marks = {static_cast<std::uint8_t>(entry.accelerable), static_cast<std::uint8_t>(entry.remote),
                static_cast<std::uint8_t>(entry.enumerated)};
  return root;
}

// A remote entry gets no policy root here, yet collect_automatic_roots still returns its path, so
// it is saved and handed to the index start like the others.
std::vector<PolicyRoot> collect_automatic_changes(std::span<const AutomaticRoot> list) {
  std::vector<PolicyRoot> changes;
  for (const auto& entry : list)
    if (entry.marks[1] == 0) changes.push_back(PolicyRoot{entry.path, entry.identity});
  return changes;
}

std::vector<std::string> collect_automatic_roots(std::span<const AutomaticRoot> list) {
  std::vector<std::string> roots;
  roots.reserve(list.size());
  for (const auto& entry : list) roots.push_back(entry.path);
  return roots;
}

base::Result<std::vector<AutomaticRoot>> compute_automatic_roots(FileSearchState& state, const CancelToken& token) {
  FileSearchHost* host = state.host();
  if (!host) return failure("file-search:storage");
  const FileSearchSettings settings = settings_of(state);
  // After a first setup `roots` holds the computed volumes, so the user's own folders must come
  // from `legacy_roots`. Before that the optional is empty and `roots` still is the user's list.
  std::vector<std::string> folders = settings.legacy_roots ? *settings.legacy_roots : settings.roots;
  os::Env& env = host->env();
  auto listed = run_blocking_step(state, [&env, folders = std::move(folders), token] {
    return enumerate_index_roots(env, folders, *token);
  });
  // Two layers can fail: the blocking step may not complete, or the listing inside it may return
  // its own error.
  if (!listed) return failure(listed.error());
  if (!*listed) return failure(listed->error());

  std::vector<AutomaticRoot> list;
  for (const auto& entry : **listed) list.push_back(automatic_root_of(entry));
  {
    std::lock_guard lock(state.automatic_snapshot_mutex);
    // Fixes the search range to the listed entries, so remembered ones appended below are not
    // compared with each other. With 3 listed and 2 remembered, one of them matching, the list
    // ends with 4.
    const std::size_t found = list.size();
    for (const auto& remembered : state.automatic_snapshot) {
      const auto same = std::find_if(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(found),
                                     [&](const AutomaticRoot& entry) {
                                       // Either match is enough: a volume moved to another path
                                       // and a new volume at a known path both replace the
                                       // remembered entry instead of standing beside it.
                                       return entry.identity == remembered.identity ||
                                              payload::paths_equal(entry.path, remembered.path,
                                                                   payload::kNativePathStyle);
                                     });
      if (same != list.begin() + static_cast<std::ptrdiff_t>(found)) continue;
      AutomaticRoot kept = remembered;
      // A volume remembered with marks {1, 0, 1} and now missing becomes {1, 0, 0}, which differs
      // from the snapshot and causes one new setup. Once that is stored, the next cycle computes
      // {1, 0, 0} again and finds nothing changed.
      kept.marks[2] = 0;
      list.push_back(std::move(kept));
    }
  }
  // same_list compares position by position, so the order must not depend on how the volumes were
  // listed or merged.
  std::stable_sort(list.begin(), list.end(), [](const AutomaticRoot& a, const AutomaticRoot& b) {
    return payload::compare_paths_by_components(a.path, b.path, payload::kNativePathStyle) < 0;
  });
  // Counted after the merge, so remembered volumes that are absent use up the limit too. A list
  // that is too long is refused, not cut.
  if (list.size() > kMaxAutomaticRoots) return failure("file-search:scope");
  return list;
}

base::Result<payload::Json> setup_automatic_index(FileSearchState& state, std::vector<AutomaticRoot> list,
                                                  const CancelToken& token, bool use_accelerator) {
  LanePermit index_permit = wait_for_permit(state.index_lock);
  // Checked once the permit is held, since a cancel or a shutdown may have come during the wait.
  if (is_set(token) || stopping(state)) return failure("file-search:cancelled");
  auto storage = with_index_storage(state);
  if (!storage) return failure(storage.error());
  FileSearchHost* host = state.host();
  auto data_dir = host->app_data_dir();
  if (!data_dir) return failure("file-search:storage");
  os::Env& env = host->env();
  auto policy = default_scope_policy(env, *data_dir);
  if (!policy) return failure(policy.error());
  ScopePolicy scoped = with_policy_roots(std::move(*policy), collect_automatic_changes(list));
  std::vector<std::string> roots = collect_automatic_roots(list);

  auto started = run_blocking_step(state, [handle = *storage, roots, use_accelerator, scoped = std::move(scoped)] {
    return start_index_operation(*handle, roots, use_accelerator, scoped);
  });
  if (!started) return failure(started.error());
  if (!*started) return failure(started->error());
  // Indexing has been started by now, so from here on each failure must also finish the operation
  // before it returns.
  if (is_set(token) || stopping(state)) {
    finish_index_operation(**storage);
    return failure("file-search:cancelled");
  }

  {
    std::lock_guard lock(state.inner_mutex);
    FileSearchSettings changed = state.inner.settings;
    // Only the first setup fills this. With roots {"/home/a"} it stores {"/home/a"} and then puts
    // the volumes in `roots`; a second setup finds it filled and leaves it, or the volumes would
    // overwrite the user's folders.
    if (!changed.legacy_roots) changed.legacy_roots = changed.roots;
    changed.roots = roots;
    // Saved roots beyond the configured limit are only valid with automatic indexing on.
    changed.automatic = true;
    // inner_mutex is held from the copy through the write to the swap, so no other change made
    // under it is lost in between, and memory takes the new settings only after a successful save.
    if (auto saved = save_file_search_settings(env, data_dir, changed); !saved) {
      finish_index_operation(**storage);
      return failure(saved.error());
    }
    state.inner.settings = std::move(changed);
  }
  {
    std::lock_guard lock(state.automatic_snapshot_mutex);
    state.automatic_snapshot = std::move(list);
  }
  {
    std::lock_guard lock(state.slots_mutex);
    state.slots = {};
  }
  emit_file_search_state(state);
  return file_search_status(state);
}

base::Result<payload::Json> resume_automatic_index(FileSearchState& state,
                                                   const std::shared_ptr<const IndexControl>& control, bool rebuild) {
  LanePermit automatic_permit = wait_for_permit(state.automatic_lock);
  if (!settings_of(state).automatic) return failure("file-search:setup-required");
  CancelToken token = renew_cancel_token(state);
  auto list = compute_automatic_roots(state, token);
  if (!list) return failure(list.error());

  if (rebuild) {
    // The permit ends with this block. setup_automatic_index waits for the same one-permit lock,
    // so holding it longer would block this call forever. The list is computed before the clear,
    // so a failed listing leaves the stored index alone.
    LanePermit index_permit = wait_for_permit(state.index_lock);
    if (auto cleared = clear_stored_index(state); !cleared) return failure(cleared.error());
  }

  bool installed = false;
  if (settings_of(state).acceleration) {
    os::Env& env = state.host()->env();
    auto current = run_blocking_step(state, [&env, control] {
      return accelerator::accelerator_install_current(env, control->accelerator.install);
    });
    // A check that fails to complete counts as not installed: indexing goes on without the
    // accelerator, and the repair flag keeps later watch cycles from using it.
    installed = current && *current;
    state.needs_service_repair.store(!installed, std::memory_order_seq_cst);
  } else {
    state.needs_service_repair.store(false, std::memory_order_seq_cst);
  }
  // Lifts an earlier stop; while the flag is set, watch cycles are skipped.
  state.index_stopped.store(false, std::memory_order_seq_cst);

  auto reply = setup_automatic_index(state, std::move(*list), token, installed);
  if (!reply) return reply;
  start_automatic_watcher_once(state, control);
  return reply;
}

void automatic_start_task(FileSearchState& state, std::shared_ptr<const IndexControl> control) {
  std::weak_ptr<FileSearchState> weak = state.weak_from_this();
  runtime_of(state).spawn([&state, weak, control = std::move(control)] {
    // Held for the run when a shared pointer owns the state.
    auto held = weak.lock();
    auto resumed = resume_automatic_index(state, control, false);
    if (!resumed) record_start_failure(state, resumed.error());
    // Runs after a failed resume too, so a later cycle can try again. After a successful one the
    // watcher is already started and this does nothing.
    start_automatic_watcher_once(state, control);
  });
}

WatchCycle automatic_watch_cycle(FileSearchState& state) {
  if (stopping(state)) return WatchCycle::Stopping;
  if (state.index_stopped.load(std::memory_order_seq_cst) || !settings_of(state).automatic) return WatchCycle::Skipped;
  LanePermit automatic_permit = state.automatic_lock.try_acquire();
  if (!automatic_permit.held()) return WatchCycle::Skipped;
  // Renewed only once the permit is held, so a skipped cycle leaves the current token alone.
  CancelToken token = renew_cancel_token(state);
  auto list = compute_automatic_roots(state, token);
  if (!list) return WatchCycle::Skipped;
  {
    std::lock_guard lock(state.automatic_snapshot_mutex);
    if (same_list(*list, state.automatic_snapshot)) return WatchCycle::Unchanged;
  }
  const bool use_accelerator =
      settings_of(state).acceleration && !state.needs_service_repair.load(std::memory_order_seq_cst);
  base::ignore_result(setup_automatic_index(state, std::move(*list), token, use_accelerator),
                      "a failed cycle keeps the old snapshot, so the next cycle tries again");
  return WatchCycle::Applied;
}

void start_automatic_watcher_once(FileSearchState& state, std::shared_ptr<const IndexControl> control) {
  std::weak_ptr<FileSearchState> weak = state.weak_from_this();
  // Tested before the exchange, so a state without a shared owner does not use up the one start.
  if (weak.expired()) return;
  if (state.automatic_watcher_started.exchange(true, std::memory_order_seq_cst)) return;
  schedule_watch(std::move(weak), std::move(control));
}

}  // namespace native_runtime::file_search
