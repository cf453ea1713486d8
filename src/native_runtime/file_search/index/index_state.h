#pragma once
// The state every thread of the file index shares: the status the pages see,
// the two request lanes, the entry cache under its read-write lock, and the
// indexer's counters and flags.
//
// Lock order: the status lock may be taken while the cache's read lock or the
// skipped_by_root lock is held, never the other way round; no database
// statement runs under the cache lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "native_runtime/file_search/index/entry_cache.h"
#include "native_runtime/file_search/query/lane_lock.h"
#include "payload/json_fwd.h"

namespace native_runtime::file_search {

inline constexpr std::string_view kPhaseUnconfigured = "unconfigured";
inline constexpr std::string_view kPhaseLoading = "loading";
inline constexpr std::string_view kPhaseIndexing = "indexing";
inline constexpr std::string_view kPhaseReady = "ready";
inline constexpr std::string_view kPhasePartial = "partial";
inline constexpr std::string_view kPhaseStopped = "stopped";
inline constexpr std::string_view kPhaseError = "error";

struct IndexStatus {
  std::string phase{kPhaseUnconfigured};
  std::uint64_t indexed = 0;  // cache entries when the phase was last set
  std::uint64_t skipped = 0;  // entries the scans failed to read, over all roots
  std::vector<std::string> roots;        // display texts, in the order given
  std::vector<std::string> unavailable;  // roots that failed to be scanned
  std::optional<std::string> error;      // what ended the indexer thread
  std::uint64_t generation = 0;          // the cache generation at the last update
  bool accelerated = false;
  std::optional<std::string> acceleration_error;
  bool operator==(const IndexStatus&) const = default;
};

// All nine keys; absent texts as null.
payload::Json serialize_index_status(const IndexStatus& status);

struct IndexState {
  mutable std::mutex status_mutex;
  IndexStatus status;

  std::array<IndexLane, 2> lanes;

  mutable std::shared_mutex cache_mutex;
  EntryCache cache;

  // Roots the remote-index threads have not finished yet.
  std::atomic<std::uint64_t> pending_remote_roots{0};
  std::mutex skipped_mutex;
  std::map<std::string, std::uint64_t> skipped_by_root;
  std::atomic<bool> rescan_requested{false};
  // Set the first time the running operation reaches "ready" with no remote
  // root pending.
  std::atomic<bool> ready_reached{false};
  // Set when showing a found file failed: what the index holds may be out of
  // date.
  std::atomic<bool> changed{false};
  // Published so an observer can tell the indexer has caught up: watch items
  // the watcher's handler has looked at (forwarded or passed over), and loop
  // turns that found no change waiting and none pending.
  std::atomic<std::uint64_t> changes_seen{0};
  std::atomic<std::uint64_t> idle_turns{0};
};

// Status "unconfigured", epochs 0, lanes free, an empty cache of generation 0.
std::shared_ptr<IndexState> new_index_open_state();

// Publishes a phase the indexer asks for ("indexing", "ready", "stopped")
// with the cache's entry count and generation. Once ready was reached,
// "indexing" and "ready" both give "ready", or "partial" while entries were
// skipped or roots are unavailable; the first "ready" waits for the remote
// roots.
void set_index_phase(IndexState& state, std::string_view requested);

// Adds one to the epoch of both lanes.
void raise_lane_epochs(IndexState& state);

}  // namespace native_runtime::file_search
