// Bodies of the LibreOffice runtime: delete_libreoffice_runtime, download_libreoffice_runtime,
// get_libreoffice_runtime_status, is_libreoffice_runtime_available. None is built yet: each answers "Command NAME is
// not built yet".
#include "app/ipc/bodies/outside_runtimes.h"

PLOVARIX_NOT_BUILT_YET("delete_libreoffice_runtime", "download_libreoffice_runtime", "get_libreoffice_runtime_status",
                       "is_libreoffice_runtime_available")

namespace app::ipc::bodies {

base::Status delete_libreoffice_runtime() { return not_built("delete_libreoffice_runtime"); }

base::Result<RuntimeStatus> download_libreoffice_runtime(shell::AppHandle&, const std::optional<std::string>&) {
  return not_built("download_libreoffice_runtime");
}

base::Result<RuntimeStatus> get_libreoffice_runtime_status() { return not_built("get_libreoffice_runtime_status"); }

base::Result<bool> is_libreoffice_runtime_available() { return not_built("is_libreoffice_runtime_available"); }

}  // namespace app::ipc::bodies
