/*
 * Walks the index roots one after another and brings the index in line with what was found.
 * run_full_pass lets an optional accelerated road finish some roots and sends the others through
 * scan_root, which reports the seen paths and whether the walk was partial. After a complete walk,
 * unseen entries are deleted; after a partial one they are merely marked as not scanned, since a
 * missing path may just not have been reached. Skipped counts are kept per root and summed into
 * the shared status.
 */
#include "native_runtime/file_search/index/full_pass.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "native_runtime/file_search/index/entry_removal.h"
#include "native_runtime/file_search/index/index_database.h"
#include "native_runtime/file_search/index/index_state.h"
#include "os/path_codec.h"

namespace native_runtime::file_search {
namespace {

// Matches are gathered under the shared lock and deleted after its release, since the deletion
// locks the cache exclusively. The predicate runs with the lock held, so it must not take
// cache_mutex itself.
template <class Unseen>
base::Status sweep(IndexStorage& storage, IndexState& state, Unseen unseen) {
  std::vector<SharedPath> paths;
  paths.reserve(4);
  {
    std::shared_lock lock(state.cache_mutex);
    std::string path;
    for (std::size_t i = 0; i < state.cache.size(); ++i) {
      state.cache.path_into(i, path);
      if (unseen(path)) paths.push_back(std::make_shared<const std::string>(path));
    }
  }
  return delete_entries_by_path(paths, storage, state);
}

std::uint64_t sum_skipped_except(IndexState& state, std::string_view root) {
  std::lock_guard lock(state.skipped_mutex);
  std::uint64_t total = 0;
  for (const auto& [other, count] : state.skipped_by_root)
    if (other != root) total += count;
  return total;
}

}  // namespace

std::vector<std::string> no_accelerated_roots(std::span<const std::string>, IndexStorage&, IndexState&,
                                              const std::atomic<bool>&) {
  return {};
}

bool is_unseen_under(std::string_view folder, const SeenPaths& seen, const IndexEntry& entry) {
  if (!os::path_lies_under(*entry.path, folder)) return false;
  // With nothing seen, all entries under the folder count as unseen.
  return seen.empty() || !seen.contains(*entry.path);
}

bool is_unseen_under_root(std::string_view path, std::string_view root, const SeenPaths& seen,
                          std::span<const PolicyRoot> roots) {
  if (!os::path_lies_under(path, root)) return false;
  // The path must fall on the same side of the policy roots as the scanned root. A walk of a root
  // outside them thus never condemns an entry inside them, even one that lies beneath it.
  if (path_is_within_roots(roots, path) != path_is_within_roots(roots, root)) return false;
  return seen.empty() || !seen.contains(path);
}

bool is_unseen_under_root(const IndexEntry& entry, std::string_view root, const SeenPaths& seen,
                          std::span<const PolicyRoot> roots) {
  return is_unseen_under_root(*entry.path, root, seen, roots);
}

base::Status sweep_unseen_rows(std::string_view root, const SeenPaths& seen, IndexStorage& storage, IndexState& state) {
  const auto& roots = storage.policy().roots;
  return sweep(storage, state,
               [&](std::string_view path) { return is_unseen_under_root(path, root, seen, roots); });
}

base::Status sweep_unseen_rows_under(std::span<const std::string> roots, const SeenPaths& seen, IndexStorage& storage,
                                     IndexState& state) {
  const auto& policy_roots = storage.policy().roots;
  return sweep(storage, state, [&](std::string_view path) {
    // One matching root is enough to delete a path, so `seen` must cover the walks of all given
    // roots; otherwise entries of a root missing from it would be lost.
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
      return is_unseen_under_root(path, root, seen, policy_roots);
    });
  });
}

void mark_unseen_rows_stale(std::string_view root, const SeenPaths& seen, IndexStorage& storage, IndexState& state) {
  const auto& roots = storage.policy().roots;
  // Exclusive, because the flags are changed in place during the loop.
  std::unique_lock lock(state.cache_mutex);
  bool changed = false;
  std::string path;
  for (std::size_t i = 0; i < state.cache.size(); ++i) {
    // Entries already marked need no path built and must not count as a change.
    if (!state.cache.scanned(i)) continue;
    state.cache.path_into(i, path);
    if (is_unseen_under_root(path, root, seen, roots)) {
      state.cache.set_scanned(i, false);
      changed = true;
    }
  }
  if (changed) state.cache.raise_generation();
}

base::Status run_full_pass(const ScanContext& context, std::span<const std::string> roots, IndexStorage& storage,
                           IndexState& state, const std::atomic<bool>& cancel, bool accelerated,
                           const AcceleratedRoad& road) {
  set_index_phase(state, kPhaseIndexing);
  std::vector<std::string> done;
  // Roots returned here are skipped below by exact string match. With no road set, the fallback
  // returns none and all roots are walked.
  if (accelerated) done = road ? road(roots, storage, state, cancel) : no_accelerated_roots(roots, storage, state, cancel);
  for (const auto& root : roots) {
    if (std::find(done.begin(), done.end(), root) != done.end()) {
      std::lock_guard lock(state.skipped_mutex);
      // An accelerated root has no skipped count of its own, and one left from an earlier pass
      // would otherwise stay in the final sum.
      state.skipped_by_root.erase(root);
      continue;
    }
    if (cancel.load(std::memory_order_relaxed)) return {};
    SeenPaths seen;
    bool partial = false;
    const std::uint64_t others = sum_skipped_except(state, root);
    {
      std::lock_guard lock(state.status_mutex);
      // Starting from the other roots' sum lets this root's share be found by subtraction after
      // the walk.
      state.status.skipped = others;
    }
    // A walk into a cache that holds nothing yet leaves no entry it has not
    // seen: it needs neither the set of seen paths nor the sweep after it.
    bool fresh = false;
    {
      std::shared_lock lock(state.cache_mutex);
      // Read again for each root, before its walk: once an earlier root has filled the cache,
      // later roots need their seen set and sweep.
      fresh = state.cache.empty();
    }
    if (auto scanned = scan_root(context, root, storage, state, cancel, seen, partial, !fresh); !scanned)
      return scanned;
    std::uint64_t total = 0;
    {
      std::lock_guard lock(state.status_mutex);
      total = state.status.skipped;
    }
    {
      std::lock_guard lock(state.skipped_mutex);
      // With 5 skipped elsewhere and a total of 8, this root gets 3. The comparison keeps the
      // unsigned subtraction from wrapping.
      state.skipped_by_root[root] = total > others ? total - others : 0;
    }
    if (fresh) {
      // nothing to sweep or mark
    } else if (partial) {
      // Marked entries stay in the index, so a folder that could not be read does not cost its
      // files their entries.
      mark_unseen_rows_stale(root, seen, storage, state);
    } else if (!cancel.load(std::memory_order_relaxed)) {
      // A cancelled walk has seen only part of the root, and sweeping then would delete entries it
      // never reached.
      if (auto swept = sweep_unseen_rows(root, seen, storage, state); !swept) return swept;
    }
  }
  {
    std::lock_guard skipped(state.skipped_mutex);
    std::uint64_t total = 0;
    for (const auto& [root, count] : state.skipped_by_root) total += count;
    // The two mutexes are held together here, skipped_mutex first; code that needs both must keep
    // this order to avoid a deadlock.
    std::lock_guard status(state.status_mutex);
    state.status.skipped = total;
  }
  set_index_phase(state, cancel.load(std::memory_order_relaxed) ? kPhaseStopped : kPhaseReady);
  return {};
}

}  // namespace native_runtime::file_search
