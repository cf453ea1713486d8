#pragma once
// Bodies of the commands of file search. The command wrappers read the
// arguments and call these; each returns its answer or an error text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/argument_records.h"
#include "app/ipc/body_types.h"
#include "base/result.h"
#include "payload/json.h"
#include "payload/record.h"

namespace native_runtime::file_search {
struct FileSearchState;
}

namespace app::ipc::bodies {

// Managed states, created empty at start-up.
std::shared_ptr<::native_runtime::file_search::FileSearchState> make_file_search_state();

base::Result<payload::Json> file_search(shell::AppHandle& app, const CallingWindow& window,
                                        const payload::Json& request);

}  // namespace app::ipc::bodies
