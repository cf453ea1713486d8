// Wrappers of the commands of clipboard history:
// argument keys in reading order, injected values included.
#include "app/ipc/bodies/clipboard_history.h"

#include "app/ipc/wrapper.h"

namespace app::ipc::wrappers {

PLOVARIX_ASYNC_COMMAND(clipboard_history, "app", "window", "request")
PLOVARIX_ASYNC_COMMAND(copy_sensitive_text, "window", "text")

}  // namespace app::ipc::wrappers
