#pragma once
// Automatic indexing: the machine's volumes as the index roots, computed,
// applied (indexed, saved as the configured roots, remembered), resumed at
// start-up and by the settings page, and looked at again every 30 seconds.
//
// Lock order: `automatic_lock` before `index_lock`.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "native_runtime/file_search/index_control/index_control.h"
#include "native_runtime/file_search/index_control/volume_roots.h"
#include "native_runtime/file_search/index/scope_policy.h"
#include "native_runtime/file_search/service_state.h"
#include "payload/json_fwd.h"

namespace native_runtime::file_search {

// Marks: accelerable, remote (no index work of its own), found by the latest
// listing.
AutomaticRoot automatic_root_of(const IndexRootEntry& entry);
// The (path, identity) pairs of the entries that are not remote.
std::vector<PolicyRoot> collect_automatic_changes(std::span<const AutomaticRoot> list);
// Every entry's path.
std::vector<std::string> collect_automatic_roots(std::span<const AutomaticRoot> list);

// The listing merged with the remembered list (entries it no longer finds
// kept with the third mark cleared), sorted by path component by component.
base::Result<std::vector<AutomaticRoot>> compute_automatic_roots(FileSearchState& state, const CancelToken& token);
// Indexes the list, saves it as "roots" (the user's own roots kept in
// "legacyRoots"), remembers it and answers the status reply.
base::Result<payload::Json> setup_automatic_index(FileSearchState& state, std::vector<AutomaticRoot> list,
                                                  const CancelToken& token, bool use_accelerator);
base::Result<payload::Json> resume_automatic_index(FileSearchState& state,
                                                   const std::shared_ptr<const IndexControl>& control, bool rebuild);
// In the background: a resume whose failure shows as the index phase "error".
void automatic_start_task(FileSearchState& state, std::shared_ptr<const IndexControl> control);

enum class WatchCycle { Stopping, Skipped, Unchanged, Applied };
// One look of the watcher; it never waits for `automatic_lock`.
WatchCycle automatic_watch_cycle(FileSearchState& state);
// The watcher, at most once per process (a state not held by a shared
// pointer gets none).
void start_automatic_watcher_once(FileSearchState& state, std::shared_ptr<const IndexControl> control);

}  // namespace native_runtime::file_search
