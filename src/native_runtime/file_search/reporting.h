#pragma once
// What the pages learn of the search service: the state object pushed as
// "file-search-state" to the main window and the three search windows, and
// the status reply of "status" and the index actions. Object members come in
// ascending byte order, as every JSON value keeps them.
#include <string>
#include <vector>

#include "base/result.h"
#include "payload/json_fwd.h"

namespace os {
class Env;
}

namespace native_runtime::file_search {

struct FileSearchState;

inline constexpr std::string_view kStateEvent = "file-search-state";

// {"context","enabled","expanded","generation","hidden","index","layout",
// "menuToken","query","settledGeneration","suspended"}; "index" is null
// before the index handle exists. Never fails.
payload::Json file_search_state_json(const FileSearchState& state);
// The state object to "main", "file-search-bar", "file-search-results" and
// "file-search-menu", in that order; a window that does not take it is skipped.
void emit_file_search_state(const FileSearchState& state);
// {"automatic","defaultRoots","index","needsServiceRepair","roots",
// "setupBusy","window"}; raises the repair flag when acceleration and
// automatic indexing are on and the accelerator failed as a service, in its
// protocol or its identity. Only the storage error fails it.
base::Result<payload::Json> file_search_status(FileSearchState& state);
// The user's Desktop, Documents and Download folders as user-dirs.dirs names
// them, in that order; a folder it does not name is left out.
std::vector<std::string> default_search_roots(os::Env& env);

}  // namespace native_runtime::file_search
