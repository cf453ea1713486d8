#pragma once
// The `file_search` command's body: one request object whose "action" names
// the operation. A request is refused, in this order, for a missing action,
// a caller other than the four search labels, a stopping service, an unknown
// action and an action the caller may not use; only then does any lock or
// state come into play.
#include <optional>
#include <string_view>

#include "base/result.h"
#include "payload/json_fwd.h"

namespace native_runtime::file_search {

struct FileSearchState;

enum class SearchAction {
  Boot,
  Status,
  Hide,
  Drag,
  Ready,
  Query,
  Search,
  Reveal,
  Expand,
  Context,
  Disable,
  Collapse,
  Navigate,
  Thumbnail,
  Configure,
  MenuOpen,
  OpenTool,
  IndexStop,
  IndexClear,
  QueryCheck,
  MenuSelect,
  MenuDismiss,
  TakeHandoff,
  AutomaticSetup,
  IndexConfigure,
  AutomaticResume,
  QueryInvalidate,
  AutomaticRebuild,
  AccelerationStatus,
  AccelerationConfigure,
};

// The action of exactly these bytes (4 to 22 of them).
std::optional<SearchAction> find_search_action(std::string_view name);
// Whether the window `label` may ask for the action.
bool action_allows_caller(SearchAction action, std::string_view label);

base::Result<payload::Json> run_file_search_request(FileSearchState& state, std::string_view label,
                                                    const payload::Json& request);

}  // namespace native_runtime::file_search
