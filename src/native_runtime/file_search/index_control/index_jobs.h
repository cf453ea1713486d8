#pragma once
// The index jobs of the search service: the start-up choice between
// automatic indexing and a background run over the configured roots, that
// run, the acceleration status probe and the acceleration switch. The run
// and the switch hold `index_lock` while they work.
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "native_runtime/file_search/index_control/index_control.h"
#include "native_runtime/file_search/service_state.h"
#include "payload/json_fwd.h"

namespace native_runtime::file_search {

void start_initial_index(FileSearchState& state, std::shared_ptr<const IndexControl> control);

// Empties the stored index on the blocking pool; the caller holds the index lock.
base::Status clear_stored_index(FileSearchState& state);
// Indexes the roots with the empty scope policy; reports nothing (the index
// status shows the outcome).
void run_background_index(FileSearchState& state, CancelToken token, std::vector<std::string> roots,
                          bool accelerated);
// "file-search:worker" only when the probe cannot run.
base::Result<payload::Json> acceleration_status(FileSearchState& state, const IndexControl& control);
// Installs (when not current) or removes the accelerator, then saves the
// choice; switching off while an index runs restarts it without the
// accelerator. The first error of the change, the save and the restart.
base::Result<payload::Json> configure_acceleration(FileSearchState& state, const IndexControl& control,
                                                   bool enabled);

}  // namespace native_runtime::file_search
