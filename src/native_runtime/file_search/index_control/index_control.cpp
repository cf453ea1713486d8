/*
 * Fills the two index ports of the service state with forwarding lambdas, one for the start-up job
 * and one for the index actions; both share ownership of the control, so it lives as long as
 * either port.
 */
#include "native_runtime/file_search/index_control/index_control.h"

#include "native_runtime/file_search/index_control/index_actions.h"
#include "native_runtime/file_search/index_control/index_jobs.h"
#include "native_runtime/file_search/service_state.h"

namespace native_runtime::file_search {

void install_index_control(FileSearchState& state, std::shared_ptr<const IndexControl> control) {
  state.ports.start_initial_index = [control](FileSearchState& s) { start_initial_index(s, control); };
  state.ports.index_action = [control](FileSearchState& s, std::string_view action, const payload::Json& request) {
    return run_index_action(s, control, action, request);
  };
}

}  // namespace native_runtime::file_search
