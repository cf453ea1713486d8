#pragma once
// The search windows' view of the display: the shell's monitor list and the
// X pointer, in root-window pixels.
#include <memory>

#include "native_runtime/file_search/windows/layout_resolve.h"

namespace shell {
class AppHandle;
}

namespace app::ipc::bodies {

std::unique_ptr<::native_runtime::file_search::SearchDisplay> make_search_display(shell::AppHandle& app);

}  // namespace app::ipc::bodies
