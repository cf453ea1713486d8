/*
 * Maps action names to index operations and carries out stop, clear, configure and automatic
 * setup. The last three take automatic_lock first and index_lock second, so they run one at a time
 * with each other and with the watch cycle. Configure and automatic setup start the indexing
 * before they save the settings, and finish the operation again when the save fails or a cancel
 * arrives. Stop takes neither lock, so it can interrupt work that holds them.
 */
#include "native_runtime/file_search/index_control/index_actions.h"

#include <mutex>

#include "native_runtime/file_search/index_control/automatic_index.h"
#include "native_runtime/file_search/index_control/blocking_steps.h"
#include "native_runtime/file_search/index_control/index_jobs.h"
#include "native_runtime/file_search/index/index_handle.h"
#include "native_runtime/file_search/index/index_roots.h"
#include "native_runtime/file_search/reporting.h"
#include "native_runtime/file_search/service_state.h"
#include "native_runtime/file_search/settings.h"
#include "os/env.h"
#include "os/mounts.h"
#include "payload/json.h"

namespace native_runtime::file_search {
namespace {

std::unexpected<std::string> failure(std::string_view code) { return std::unexpected(std::string(code)); }

// The token must not be null here.
bool cancelled(const FileSearchState& state, const CancelToken& token) {
  return token->load(std::memory_order_seq_cst) || state.stopping.load(std::memory_order_seq_cst);
}

// The pointer refers into `request` and is valid only as long as it. A request that is not an
// object is treated like a missing key.
const payload::Json* member(const payload::Json& request, const char* key) {
  if (!request.is_object()) return nullptr;
  auto it = request.find(key);
  return it == request.end() ? nullptr : &*it;
}

void empty_result_slots(FileSearchState& state) {
  std::lock_guard lock(state.slots_mutex);
  state.slots = {};
}

// Saves a change of the settings and keeps it in memory only once written.
template <class Change>
base::Status change_settings(FileSearchState& state, Change change) {
  // `change` runs with inner_mutex held, so it must not lock it again. The host is used unchecked:
  // run_index_action has already refused a state without one.
  FileSearchHost* host = state.host();
  std::lock_guard lock(state.inner_mutex);
  FileSearchSettings updated = state.inner.settings;
  change(updated);
  if (auto saved = save_file_search_settings(host->env(), host->app_data_dir(), updated); !saved) return saved;
  state.inner.settings = std::move(updated);
  return {};
}

// One entry that is not a string refuses the whole request. An empty array passes, and
// index_configure_action takes it as a wish for no folders.
base::Result<std::vector<std::string>> read_root_texts(const payload::Json& request) {
  const payload::Json* roots = member(request, "roots");
  if (!roots || !roots->is_array()) return failure("file-search:scope");
  std::vector<std::string> texts;
  for (const auto& root : *roots) {
    if (!root.is_string()) return failure("file-search:scope");
    texts.push_back(root.get<std::string>());
  }
  return texts;
}

base::Result<payload::Json> answer_with_state(FileSearchState& state) {
  emit_file_search_state(state);
  return file_search_status(state);
}

}  // namespace

base::Result<payload::Json> index_stop_action(FileSearchState& state) {
  // Set before the cancel, so a watch cycle that begins after the cancel is skipped instead of
  // starting the index again.
  state.index_stopped.store(true, std::memory_order_seq_cst);
  cancel_current_operation(state);
  if (auto storage = current_index_storage(state)) finish_index_operation(*storage);
  return file_search_status(state);
}

base::Result<payload::Json> index_clear_action(FileSearchState& state) {
  LanePermit automatic_permit = wait_for_permit(state.automatic_lock);
  // Cancels before waiting for index_lock, so that a running operation is told to give up rather
  // than waited out.
  cancel_current_operation(state);
  LanePermit index_permit = wait_for_permit(state.index_lock);
  if (auto cleared = clear_stored_index(state); !cleared) return failure(cleared.error());
  auto saved = change_settings(state, [](FileSearchSettings& settings) {
    settings.roots.clear();
    // With this off, watch cycles are skipped, so the cleared index is not filled again behind the
    // user's back.
    settings.automatic = false;
  });
  if (!saved) return failure(saved.error());
  empty_result_slots(state);
  return answer_with_state(state);
}

base::Result<payload::Json> index_configure_action(FileSearchState& state, const payload::Json& request) {
  // Read before any lock or token is touched, so a malformed request does not disturb the work in
  // progress.
  auto texts = read_root_texts(request);
  if (!texts) return failure(texts.error());
  LanePermit automatic_permit = wait_for_permit(state.automatic_lock);
  CancelToken token = renew_cancel_token(state);
  os::Env& env = state.host()->env();
  std::vector<std::string> roots;
  if (!texts->empty()) {
    auto normalized = run_blocking_step(state, [&env, texts = std::move(*texts), token] {
      os::MountTable mounts;
      // An unreadable mount table is not an error: normalization goes on with an empty one.
      if (auto read = os::read_mount_table(env)) mounts = std::move(*read);
      return normalize_index_roots(env, mounts, texts, *token);
    });
    if (!normalized) return failure(normalized.error());
    if (!*normalized) return failure(normalized->error());
    roots = std::move(**normalized);
  }

  LanePermit index_permit = wait_for_permit(state.index_lock);
  // Normalizing and waiting for the permit both take time, so a cancel that came meanwhile is
  // caught before the index is touched.
  if (cancelled(state, token)) return failure("file-search:cancelled");
  auto storage = with_index_storage(state);
  if (!storage) return failure(storage.error());
  bool accelerated = false;
  {
    std::lock_guard lock(state.inner_mutex);
    accelerated = state.inner.settings.acceleration;
  }
  if (roots.empty()) {
    // No folder is wanted any more: whatever runs over the old ones stops.
    finish_index_operation(**storage);
  } else {
    auto started = run_blocking_step(state, [handle = *storage, token, roots, accelerated] {
      return start_index_unless_cancelled(*token, *handle, roots, accelerated);
    });
    if (!started) return failure(started.error());
    if (!*started) return failure(started->error());
  }
  // A cancel during the start comes too late to prevent it, so the operation is finished here and
  // the settings keep the old roots.
  if (cancelled(state, token)) {
    finish_index_operation(**storage);
    return failure("file-search:cancelled");
  }
  auto saved = change_settings(state, [&roots](FileSearchSettings& settings) {
    settings.roots = roots;
    settings.automatic = false;
  });
  // The settings in memory still name the old roots, so indexing over the new ones must not go on.
  if (!saved) {
    finish_index_operation(**storage);
    return failure(saved.error());
  }
  empty_result_slots(state);
  return answer_with_state(state);
}

base::Result<payload::Json> automatic_setup_action(FileSearchState& state,
                                                   const std::shared_ptr<const IndexControl>& control,
                                                   const payload::Json& request) {
  const payload::Json* ordinary_value = member(request, "ordinary");
  // A missing "ordinary", or one that is not a boolean, counts as false and so allows
  // acceleration.
  const bool ordinary = ordinary_value && ordinary_value->is_boolean() && ordinary_value->get<bool>();
  LanePermit automatic_permit = wait_for_permit(state.automatic_lock);
  state.setup_busy.store(true, std::memory_order_seq_cst);
  // setup_busy has to drop on every way out. Failures after this point return through here, and
  // success clears the flag itself.
  auto fail_setup = [&state](std::string error) -> base::Result<payload::Json> {
    state.setup_busy.store(false, std::memory_order_seq_cst);
    return std::unexpected(std::move(error));
  };

  CancelToken token = renew_cancel_token(state);
  auto list = compute_automatic_roots(state, token);
  if (!list) return fail_setup(list.error());
  bool accelerable = false;
  // Only a volume found by the latest listing counts: marks {1, 0, 1} allow acceleration, while
  // {1, 0, 0}, remembered but absent, do not.
  for (const auto& entry : *list)
    if (entry.marks[0] == 1 && entry.marks[2] != 0) accelerable = true;
  bool use_accelerator = false;
  if (!ordinary && accelerable) {
    if (auto configured = configure_acceleration(state, *control, true); !configured)
      return fail_setup(configured.error());
    use_accelerator = true;
  } else if (auto saved = change_settings(state, [](FileSearchSettings& s) { s.acceleration = false; }); !saved) {
    return fail_setup(saved.error());
  }
  state.index_stopped.store(false, std::memory_order_seq_cst);
  // Cleared because a repair flag left from an earlier resume would make the next changed watch
  // cycle drop the accelerator.
  state.needs_service_repair.store(false, std::memory_order_seq_cst);

  auto applied = setup_automatic_index(state, std::move(*list), token, use_accelerator);
  if (!applied) return fail_setup(applied.error());
  state.setup_busy.store(false, std::memory_order_seq_cst);
  start_automatic_watcher_once(state, control);
  // setup_automatic_index emitted its state while setup_busy was still up, so the state is emitted
  // once more now that the flag is down.
  return answer_with_state(state);
}

base::Result<payload::Json> run_index_action(FileSearchState& state, const std::shared_ptr<const IndexControl>& control,
                                             std::string_view action, const payload::Json& request) {
  // The actions below use the host without checking it, so a state without one is turned away
  // here.
  if (!state.host()) return failure("file-search:storage");
  if (action == "index-stop") return index_stop_action(state);
  if (action == "index-clear") return index_clear_action(state);
  if (action == "index-configure") return index_configure_action(state, request);
  if (action == "automatic-setup") return automatic_setup_action(state, control, request);
  if (action == "automatic-resume") return resume_automatic_index(state, control, false);
  if (action == "automatic-rebuild") return resume_automatic_index(state, control, true);
  if (action == "acceleration-status") return acceleration_status(state, *control);
  if (action == "acceleration-configure") {
    const payload::Json* enabled = member(request, "enabled");
    // "enabled" has no default: unlike "ordinary", a missing or non-boolean value is refused.
    if (!enabled || !enabled->is_boolean()) return failure("file-search:invalid-request");
    return configure_acceleration(state, *control, enabled->get<bool>());
  }
  return failure("file-search:invalid-request");
}

}  // namespace native_runtime::file_search
