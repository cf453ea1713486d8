// Bodies of the LibreOffice runtime: delete_libreoffice_runtime, download_libreoffice_runtime,
// get_libreoffice_runtime_status, is_libreoffice_runtime_available.
#include "app/ipc/bodies/outside_runtimes.h"
#include "app/services/tool_services.h"
#include "base/log.h"
#include "shell/app.h"

namespace app::ipc::bodies {

namespace {
// Lines logged by the download job carry this target, the name of the native_runtime module and
// not of this namespace, so a log filter on that module also catches them.
constexpr std::string_view kRuntimeLogTarget = "native_runtime::dependencies";
}  // namespace

base::Status delete_libreoffice_runtime(ToolServices& services, const CallingWindow& window) {
  // The caller is checked before services is touched, so a refused window leaves the runtime as it
  // was.
  if (!is_main_window(window)) return forbidden();
  return services.libreoffice_runtime.remove();
}

base::Result<RuntimeStatus> download_libreoffice_runtime(shell::AppHandle& app, ToolServices& services,
                                                         const CallingWindow& window,
                                                         const std::optional<std::string>& source) {
  if (!is_main_window(window)) return forbidden();
  // A window that cannot take an event must not stop the download.
  auto emit = [&app](std::string_view event, std::string_view json) {
    base::ignore_result(app.emit(event, json), "a notice only; a closed window needs none");
  };
  // The job lambda holds references to emit, source and services, all of which end with this call,
  // so it must have finished by the time logged_job returns. The status or error it yields becomes
  // the answer.
  return base::log::logged_job(kRuntimeLogTarget, "LibreOffice runtime download and install",
                               [&] { return services.libreoffice_runtime.download(emit, source); });
}

// Unlike removal and download, the two queries take no window and so answer any caller.
base::Result<RuntimeStatus> get_libreoffice_runtime_status(ToolServices& services) {
  return services.libreoffice_runtime.status();
}

base::Result<bool> is_libreoffice_runtime_available(ToolServices& services) {
  return services.libreoffice_runtime.available();
}

}  // namespace app::ipc::bodies
