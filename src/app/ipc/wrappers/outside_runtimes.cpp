// Wrappers of the commands of the outside runtimes (ffmpeg, LibreOffice) and the installer configuration:
// argument keys in reading order, injected values included.
#include "app/ipc/bodies/outside_runtimes.h"

#include "app/ipc/wrapper.h"

namespace app::ipc::wrappers {

PLOVARIX_SYNC_COMMAND(cancel_dependency_downloads)
PLOVARIX_ASYNC_COMMAND(check_ffmpeg, "services")
PLOVARIX_SYNC_COMMAND(delete_ffmpeg_runtime, "services")
PLOVARIX_SYNC_COMMAND(delete_libreoffice_runtime, "services")
PLOVARIX_ASYNC_COMMAND(download_ffmpeg_runtime, "app", "services", "source")
PLOVARIX_ASYNC_COMMAND(download_libreoffice_runtime, "app", "services", "source")
PLOVARIX_ASYNC_COMMAND(get_ffmpeg_runtime_status, "services")
PLOVARIX_SYNC_COMMAND(get_install_config, "env")
PLOVARIX_SYNC_COMMAND(get_install_lang, "env")
PLOVARIX_ASYNC_COMMAND(get_libreoffice_runtime_status, "services")
PLOVARIX_ASYNC_COMMAND(is_libreoffice_runtime_available, "services")

}  // namespace app::ipc::wrappers
