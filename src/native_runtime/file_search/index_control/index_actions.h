#pragma once
// The settings page's index actions of `file_search` ("main" only): stop,
// clear and configure the index, set up, resume and rebuild automatic
// indexing, and the acceleration status and switch.
#include <memory>
#include <string_view>

#include "base/result.h"
#include "native_runtime/file_search/index_control/index_control.h"
#include "payload/json_fwd.h"

namespace native_runtime::file_search {

struct FileSearchState;

base::Result<payload::Json> run_index_action(FileSearchState& state, const std::shared_ptr<const IndexControl>& control,
                                             std::string_view action, const payload::Json& request);

base::Result<payload::Json> index_stop_action(FileSearchState& state);
base::Result<payload::Json> index_clear_action(FileSearchState& state);
base::Result<payload::Json> index_configure_action(FileSearchState& state, const payload::Json& request);
base::Result<payload::Json> automatic_setup_action(FileSearchState& state,
                                                   const std::shared_ptr<const IndexControl>& control,
                                                   const payload::Json& request);

}  // namespace native_runtime::file_search
