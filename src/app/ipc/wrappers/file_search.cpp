// Wrappers of the commands of file search:
// argument keys in reading order, injected values included.
#include "app/ipc/bodies/file_search.h"

#include "app/ipc/wrapper.h"

namespace app::ipc::wrappers {

PLOVARIX_ASYNC_COMMAND(file_search, "app", "window", "request")

}  // namespace app::ipc::wrappers
