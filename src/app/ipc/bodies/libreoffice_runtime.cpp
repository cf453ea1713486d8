// Bodies of the LibreOffice runtime: delete_libreoffice_runtime, download_libreoffice_runtime,
// get_libreoffice_runtime_status, is_libreoffice_runtime_available.
#include "native_runtime/dependencies/libreoffice_runtime.h"

#include "app/ipc/bodies/outside_runtimes.h"
#include "shell/app.h"

namespace app::ipc::bodies {

namespace deps = native_runtime::dependencies;

base::Status delete_libreoffice_runtime() { return deps::delete_libreoffice_runtime(); }

base::Result<RuntimeStatus> download_libreoffice_runtime(shell::AppHandle& app,
                                                         const std::optional<std::string>& source) {
  // A window that cannot take an event must not stop the download.
  auto emit = [&app](std::string_view event, std::string_view json) { (void)app.emit(event, json); };
  return deps::download_libreoffice_runtime(emit, source);
}

base::Result<RuntimeStatus> get_libreoffice_runtime_status() { return deps::get_libreoffice_runtime_status(); }

base::Result<bool> is_libreoffice_runtime_available() { return deps::is_libreoffice_runtime_available(); }

}  // namespace app::ipc::bodies
