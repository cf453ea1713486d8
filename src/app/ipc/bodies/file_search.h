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
namespace app::services {
struct DesktopServices;
}
namespace os {
class Env;
}

namespace app::ipc::bodies {

// Managed states, created empty at start-up.
std::shared_ptr<::native_runtime::file_search::FileSearchState> make_file_search_state(const os::Env& env);
// The application's state with the application attached as its host; null
// when the state is not registered.
::native_runtime::file_search::FileSearchState* file_search_state_of(shell::AppHandle& app);

base::Result<payload::Json> file_search(shell::AppHandle& app, const CallingWindow& window,
                                        const payload::Json& request);

// Set-up: registers the window group "file-search" with the auxiliary-window
// registry, then sets the service up. Exit: stops it.
void init_file_search(shell::AppHandle& app);
// The "--search" of a later launch: the search bar comes forward with the
// keyboard focus; without one, the main window's file search.
void open_file_search_from_command_line(shell::AppHandle& app);
void shutdown_file_search(shell::AppHandle& app);
// Wires both into the services of the setup hook and the exit order.
void install_file_search_services(::app::services::DesktopServices& services);

}  // namespace app::ipc::bodies
