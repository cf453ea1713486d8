// Bodies of the workbench, and its managed states, created empty.
#include "app/ipc/bodies/workbench.h"

PLOVARIX_NOT_BUILT_YET("document_content_index", "folder_automation", "launcher_settings")

namespace native_runtime::workbench::folders {
// Stand-in until its service lands.
struct FolderState {};
}  // namespace native_runtime::workbench::folders

namespace native_runtime::workbench::launcher {
// Stand-in until its service lands.
struct LauncherState {};
}  // namespace native_runtime::workbench::launcher

namespace app::ipc::bodies {

std::shared_ptr<::native_runtime::workbench::folders::FolderState> make_folder_state() {
  return std::make_shared<::native_runtime::workbench::folders::FolderState>();
}

std::shared_ptr<::native_runtime::workbench::launcher::LauncherState> make_launcher_state() {
  return std::make_shared<::native_runtime::workbench::launcher::LauncherState>();
}

base::Result<payload::Json> document_content_index(shell::AppHandle&, const payload::Json&) {
  return not_built("document_content_index");
}

base::Result<payload::Json> folder_automation(shell::AppHandle&, const payload::Json&) {
  return not_built("folder_automation");
}

base::Result<payload::Json> launcher_settings(shell::AppHandle&, const payload::Json&) {
  return not_built("launcher_settings");
}

}  // namespace app::ipc::bodies
