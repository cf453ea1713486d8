// Bodies of autostart: get_autostart, set_autostart.
// Also the managed state AutostartState, created empty.
// None is built yet: each answers "Command NAME is not built yet".
#include "app/ipc/bodies/desktop_services.h"

PLOVARIX_NOT_BUILT_YET("get_autostart", "set_autostart")

namespace native_runtime::core_runtime::autostart {
// Stand-in until its service lands.
struct AutostartState {};
}  // namespace native_runtime::core_runtime::autostart

namespace app::ipc::bodies {

std::shared_ptr<::native_runtime::core_runtime::autostart::AutostartState> make_autostart_state() {
  return std::make_shared<::native_runtime::core_runtime::autostart::AutostartState>();
}

base::Result<AutostartStatus> get_autostart(shell::AppHandle&) { return not_built("get_autostart"); }

base::Result<AutostartStatus> set_autostart(shell::AppHandle&, bool) { return not_built("set_autostart"); }

}  // namespace app::ipc::bodies
