#pragma once
// Where the accelerator's parties meet, from the environment when it names
// absolute paths (so a whole installation can run under a temporary root),
// else the system's places. A root service inherits its host's environment
// and an elevated installer gets a clean one from the elevation helper, so
// only root's own settings reach the root side.
#include "native_runtime/file_search/accelerator/client.h"
#include "native_runtime/file_search/accelerator/switches.h"

namespace os {
class Env;
}

namespace native_runtime::file_search::accelerator {

inline constexpr std::string_view kRootVariable = "PLOVARIX_ACCELERATOR_ROOT";
inline constexpr std::string_view kHostSocketVariable = "PLOVARIX_SERVICE_HOST_SOCKET";
inline constexpr std::string_view kRegistryVariable = "PLOVARIX_SERVICE_REGISTRY";
inline constexpr std::string_view kUnitFolderVariable = "PLOVARIX_SERVICE_UNIT_FOLDER";
inline constexpr std::string_view kRunFolderVariable = "PLOVARIX_SEARCH_RUN_FOLDER";
inline constexpr std::string_view kPolkitFolderVariable = "PLOVARIX_POLKIT_ACTION_FOLDER";

SwitchSettings switch_settings_from_environment(const os::Env& env);
ClientOptions client_options_from_environment(const os::Env& env);

}  // namespace native_runtime::file_search::accelerator
