// Wrappers of the commands of quick screenshot:
// argument keys in reading order, injected values included.
#include "app/ipc/bodies/quick_screenshot.h"

#include "app/ipc/wrapper.h"

namespace app::ipc::wrappers {

PLOVARIX_ASYNC_COMMAND(quick_screenshot, "app", "window", "request")
PLOVARIX_ASYNC_COMMAND(quick_screenshot_image, "app", "window", "session")

}  // namespace app::ipc::wrappers
