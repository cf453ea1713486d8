// Wrappers of the commands of the workbench:
// argument keys in reading order, injected values included.
#include "app/ipc/bodies/workbench.h"

#include "app/ipc/wrapper.h"

namespace app::ipc::wrappers {

PLOVARIX_ASYNC_COMMAND(document_content_index, "app", "request")
PLOVARIX_ASYNC_COMMAND(folder_automation, "app", "request")
PLOVARIX_SYNC_COMMAND(launcher_settings, "app", "request")

}  // namespace app::ipc::wrappers
