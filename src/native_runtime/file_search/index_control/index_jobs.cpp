/*
 * Chooses at start-up between the automatic task and a background run over the configured roots,
 * and probes or switches the accelerator. Settings are copied out under `inner_mutex` before the
 * slower work starts. The background run and the switch also hold the index permit from start to
 * end, so they never overlap. Work that may block goes through `run_blocking_step`, whose result
 * has two layers: the outer error belongs to the step itself, the inner one to the work done in
 * it.
 */
#include "native_runtime/file_search/index_control/index_jobs.h"

#include <mutex>
#include <optional>

#include "base/log.h"
#include "base/runtime.h"
#include "native_runtime/file_search/accelerator/install_layout.h"
#include "native_runtime/file_search/index_control/automatic_index.h"
#include "native_runtime/file_search/index_control/blocking_steps.h"
#include "native_runtime/file_search/index_control/volume_roots.h"
#include "native_runtime/file_search/index/index_handle.h"
#include "native_runtime/file_search/reporting.h"
#include "native_runtime/file_search/settings.h"
#include "os/env.h"
#include "payload/json.h"

namespace native_runtime::file_search {
namespace {

std::unexpected<std::string> failure(std::string_view code) { return std::unexpected(std::string(code)); }

// The service-wide `stopping` flag counts as a cancel even when the token is null or unset.
bool cancelled(const FileSearchState& state, const CancelToken& token) {
  return (token && token->load(std::memory_order_seq_cst)) || state.stopping.load(std::memory_order_seq_cst);
}

// Ready counts as running too, so switching the accelerator off also restarts an index that has
// finished loading.
bool phase_is_running(std::string_view phase) {
  return phase == kPhaseReady || phase == kPhaseLoading || phase == kPhasePartial || phase == kPhaseIndexing;
}

}  // namespace

base::Status clear_stored_index(FileSearchState& state) {
  auto storage = with_index_storage(state);
  if (!storage) return base::fail(storage.error());
  // The lambda keeps its own copy of the handle. Both error layers are checked in turn, so a step
  // that could not run is reported as well as a clear that failed.
  auto cleared = run_blocking_step(state, [handle = *storage] { return clear_index(*handle); });
  if (!cleared) return base::fail(cleared.error());
  return *cleared;
}

void start_initial_index(FileSearchState& state, std::shared_ptr<const IndexControl> control) {
  FileSearchSettings settings;
  {
    std::lock_guard lock(state.inner_mutex);
    settings = state.inner.settings;
  }
  // Automatic mode wins over configured roots. With it off and no roots set, the function returns
  // without renewing the token or spawning a task.
  if (settings.automatic) {
    automatic_start_task(state, std::move(control));
    return;
  }
  if (settings.roots.empty()) return;
  // The token is taken before the spawn, so a cancel that arrives while the task still waits for
  // its turn or for the index permit is seen by the run.
  CancelToken token = renew_cancel_token(state);
  FileSearchHost* host = state.host();
  base::Runtime& runtime = host ? host->runtime() : base::Runtime::global();
  std::weak_ptr<FileSearchState> weak = state.weak_from_this();
  runtime.spawn([&state, weak, token = std::move(token), roots = std::move(settings.roots),
                 accelerated = settings.acceleration]() mutable {
    auto held = weak.lock();
    run_background_index(state, std::move(token), std::move(roots), accelerated);
  });
}

void run_background_index(FileSearchState& state, CancelToken token, std::vector<std::string> roots,
                          bool accelerated) {
  LanePermit index_permit = wait_for_permit(state.index_lock);
  // The wait for the permit can be long, so a cancel is looked for again before the storage is
  // opened.
  if (cancelled(state, token)) return;
  auto storage = with_index_storage(state);
  if (!storage) return;
  auto started = run_blocking_step(state, [handle = *storage, token, roots = std::move(roots), accelerated] {
    return start_index_unless_cancelled(*token, *handle, roots, accelerated);
  });
  // Nobody waits on the start-up index: a start that failed goes to the log.
  const std::string failure = !started ? started.error() : (*started ? std::string() : started->error());
  if (!failure.empty() && failure != "file-search:cancelled")
    base::log::warn("native_runtime::file_search", "start-up index failed: " + base::log::failure_code(failure));
  // A cancel may land while the start is under way, after its own check. The operation is then
  // finished here, with the index permit still held.
  if (cancelled(state, token)) finish_index_operation(**storage);
}

base::Result<payload::Json> acceleration_status(FileSearchState& state, const IndexControl& control) {
  bool enabled = false;
  {
    std::lock_guard lock(state.inner_mutex);
    enabled = state.inner.settings.acceleration;
  }
  FileSearchHost* host = state.host();
  if (!host) return failure("file-search:worker");
  os::Env& env = host->env();
  return run_blocking_step(state, [&env, install = control.accelerator.install, enabled] {
    return build_acceleration_status(env, install, enabled);
  });
}

base::Result<payload::Json> configure_acceleration(FileSearchState& state, const IndexControl& control,
                                                   bool enabled) {
  LanePermit index_permit = wait_for_permit(state.index_lock);
  FileSearchHost* host = state.host();
  if (!host) return failure("file-search:storage");
  os::Env& env = host->env();
  FileSearchSettings before;
  {
    std::lock_guard lock(state.inner_mutex);
    before = state.inner.settings;
  }
  std::shared_ptr<IndexHandle> running;
  std::shared_ptr<IndexHandle> storage = current_index_storage(state);
  // Noted before the stop below, which may change the phase; the restart at the end depends on
  // what was running at this point.
  if (storage && phase_is_running(snapshot_index_state(*storage).phase)) running = storage;
  // The accelerated run must stop before the service goes away.
  if (!enabled && storage) finish_index_operation(*storage);

  std::optional<std::string> error;
  auto changed = run_blocking_step(state, [&env, settings = control.accelerator, enabled]() -> base::Status {
    // Switching on with a current installation succeeds without requesting a change; switching off
    // always makes the request.
    if (enabled && accelerator::accelerator_install_current(env, settings.install)) return {};
    return accelerator::request_accelerator_change(env, settings, !enabled);
  });
  if (!changed) error = changed.error();
  else if (!*changed) error = changed->error();

  if (!error) {
    std::lock_guard lock(state.inner_mutex);
    // Starts from the settings as they are now, not from `before`, so other changes made meanwhile
    // survive. Memory is updated only after the save succeeds, which keeps it from running ahead
    // of the file.
    FileSearchSettings updated = state.inner.settings;
    updated.acceleration = enabled;
    if (save_file_search_settings(env, host->app_data_dir(), updated)) {
      state.inner.settings = std::move(updated);
    } else {
      error = "file-search:storage";
    }
  }

  if (!enabled && running) {
    // If the change or the save failed, the index goes back to its former mode; otherwise it runs
    // unaccelerated. For example, with acceleration on before, a failed removal restarts the index
    // accelerated and a successful one restarts it without.
    const bool accelerated = error ? before.acceleration : false;
    auto restarted = run_blocking_step(state, [running, roots = before.roots, accelerated] {
      return start_index_operation(*running, roots, accelerated, ScopePolicy{});
    });
    // The settings may have changed already: the pages hear of it either way.
    if (!restarted || !*restarted) {
      emit_file_search_state(state);
      return failure(!restarted ? restarted.error() : restarted->error());
    }
  }
  emit_file_search_state(state);
  if (error) return failure(*error);
  // Takes `inner_mutex` again to read the new choice, so this call has to stay outside the locked
  // blocks above.
  return acceleration_status(state, control);
}

}  // namespace native_runtime::file_search
