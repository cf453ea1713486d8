#pragma once
// The search windows as shell windows: the fixed creation settings of the set
// and the window host the search service creates them through.
#include <memory>

#include "native_runtime/file_search/windows/search_windows.h"
#include "shell/window_options.h"

namespace shell {
class AppHandle;
}

namespace app::ipc::bodies {

shell::WindowOptions search_window_options(const ::native_runtime::file_search::SearchWindowOptions& options);

// Main thread only, like every window call.
std::unique_ptr<::native_runtime::file_search::SearchWindowHost> make_search_window_host(shell::AppHandle& app);

}  // namespace app::ipc::bodies
