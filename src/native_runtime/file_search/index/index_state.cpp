/*
 * Turns the phases the indexer asks for into the status the pages see, and writes that status as
 * JSON. The published phase also depends on pending_remote_roots and ready_reached, which
 * start_index_operation resets for every run.
 */
#include "native_runtime/file_search/index/index_state.h"

#include "payload/json.h"

namespace native_runtime::file_search {
namespace {

payload::Json optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

}  // namespace

payload::Json serialize_index_status(const IndexStatus& status) {
  return payload::Json{{"phase", status.phase},
                       {"indexed", status.indexed},
                       {"skipped", status.skipped},
                       {"roots", status.roots},
                       {"unavailable", status.unavailable},
                       {"error", optional_text(status.error)},
                       {"generation", status.generation},
                       {"accelerated", status.accelerated},
                       {"accelerationError", optional_text(status.acceleration_error)}};
}

std::shared_ptr<IndexState> new_index_open_state() { return std::make_shared<IndexState>(); }

void set_index_phase(IndexState& state, std::string_view requested) {
  std::uint64_t count = 0;
  std::uint64_t generation = 0;
  {
    // Count and generation are read under one lock, so they belong to the same cache; it is
    // released before the status lock is taken.
    std::shared_lock cache(state.cache_mutex);
    count = state.cache.size();
    generation = state.cache.generation();
  }
  std::lock_guard status(state.status_mutex);
  std::string phase;
  const bool ready_asked = requested == kPhaseReady;
  // The flag stays set until the next start, so a root that becomes pending later does not take
  // the index back to "indexing".
  if (ready_asked && state.pending_remote_roots.load(std::memory_order_relaxed) == 0)
    state.ready_reached.store(true, std::memory_order_relaxed);
  // With 2 remote roots pending, a first "ready" is published as "indexing"; with 0 it becomes
  // "ready". A later "indexing" then gives "partial" if 3 entries were skipped.
  if (ready_asked || (requested == kPhaseIndexing && state.ready_reached.load(std::memory_order_relaxed))) {
    const bool reached = state.pending_remote_roots.load(std::memory_order_relaxed) == 0 ||
                         state.ready_reached.load(std::memory_order_relaxed);
    if (!reached)
      phase = kPhaseIndexing;
    else if (state.status.skipped > 0 || !state.status.unavailable.empty())
      phase = kPhasePartial;
    else
      phase = kPhaseReady;
  } else {
    // "stopped" passes unchanged, as does "indexing" before ready was reached.
    phase = requested;
  }
  state.status.phase = std::move(phase);
  state.status.indexed = count;
  state.status.generation = generation;
}

void raise_lane_epochs(IndexState& state) {
  for (auto& lane : state.lanes) lane.epoch.fetch_add(1, std::memory_order_seq_cst);
}

}  // namespace native_runtime::file_search
