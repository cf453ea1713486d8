#pragma once
// The window, menu and context actions of `file_search`: what the bar, the
// card, the menu and the main window ask of the search windows. Each answers
// the state object on success.
#include <string_view>

#include "base/result.h"
#include "native_runtime/file_search/service.h"
#include "payload/json_fwd.h"

namespace native_runtime::file_search {

struct FileSearchState;

// True for the actions below.
bool is_window_action(SearchAction action);

base::Result<payload::Json> run_window_action(FileSearchState& state, std::string_view label, SearchAction action,
                                              const payload::Json& request);

}  // namespace native_runtime::file_search
