#pragma once
// Bodies of the commands of the workbench. The command wrappers read the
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

namespace native_runtime::workbench::folders {
class FolderState;
}
namespace native_runtime::workbench::launcher {
class LauncherState;
}
namespace app::services {
struct DesktopServices;
}

namespace app::ipc::bodies {

// Managed states, created empty at start-up.
std::shared_ptr<::native_runtime::workbench::folders::FolderState> make_folder_state();
std::shared_ptr<::native_runtime::workbench::launcher::LauncherState> make_launcher_state();

// Start-up: the stored rules and the folder task engine; the launcher's shortcut.
void start_folder_automation(shell::AppHandle& app);
void apply_launcher_shortcut(shell::AppHandle& app);
// Switching global shortcuts off releases the launcher's.
base::Status remove_launcher_shortcut(shell::AppHandle& app);
// The two start-up steps and the exit step of the workbench.
void install_workbench_services(::app::services::DesktopServices& services);

base::Result<payload::Json> document_content_index(shell::AppHandle& app, const payload::Json& request);
// Saving, deleting and retrying rules, and saving the launcher's shortcut,
// answer only the main window ("forbidden" for every other).
base::Result<payload::Json> folder_automation(shell::AppHandle& app, const CallingWindow& window,
                                              const payload::Json& request);
base::Result<payload::Json> launcher_settings(shell::AppHandle& app, const CallingWindow& window,
                                              const payload::Json& request);

}  // namespace app::ipc::bodies
