// Wrappers of the commands of the tray menu and the quit handshake:
// argument keys in reading order, injected values included.
#include "app/ipc/bodies/tray.h"

#include "app/ipc/wrapper.h"

namespace app::ipc::wrappers {

PLOVARIX_SYNC_COMMAND(complete_tray_quit, "window", "ready")
PLOVARIX_SYNC_COMMAND(set_tray_lang, "app", "lang")

}  // namespace app::ipc::wrappers
