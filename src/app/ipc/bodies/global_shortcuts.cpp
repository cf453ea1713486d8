// Bodies of the global shortcuts: check_global_shortcut, set_global_shortcuts_enabled, shortcut_registration_status.
// None is built yet: each answers "Command NAME is not built yet".
#include "app/ipc/bodies/desktop_services.h"

PLOVARIX_NOT_BUILT_YET("check_global_shortcut", "set_global_shortcuts_enabled", "shortcut_registration_status")

namespace app::ipc::bodies {

base::Status check_global_shortcut(shell::AppHandle&, const CallingWindow&, const std::string&) {
  return not_built("check_global_shortcut");
}

base::Result<bool> set_global_shortcuts_enabled(shell::AppHandle&, const CallingWindow&, bool) {
  return not_built("set_global_shortcuts_enabled");
}

base::Result<bool> shortcut_registration_status() { return not_built("shortcut_registration_status"); }

}  // namespace app::ipc::bodies
