#pragma once
// Bodies of the commands of the outside runtimes (ffmpeg, LibreOffice) and the installer configuration. The command
// wrappers read the arguments and call these; each returns its answer or an error text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/argument_records.h"
#include "app/ipc/bodies/common_answers.h"
#include "app/ipc/body_types.h"
#include "base/result.h"
#include "native_runtime/dependencies/install_config.h"
#include "payload/json.h"
#include "payload/record.h"

namespace os {
class Env;
}
namespace app::services {
class ToolServices;
}

namespace app::ipc::bodies {

using ::app::services::ToolServices;
using InstallConfig = native_runtime::dependencies::InstallConfig;

base::Status cancel_dependency_downloads();
base::Result<bool> check_ffmpeg(ToolServices& services);
// Installing and removing a runtime changes what the whole program runs:
// only the main window may ask ("forbidden" for every other).
base::Status delete_ffmpeg_runtime(ToolServices& services, const CallingWindow& window);
base::Status delete_libreoffice_runtime(ToolServices& services, const CallingWindow& window);
base::Result<RuntimeStatus> download_ffmpeg_runtime(shell::AppHandle& app, ToolServices& services,
                                                    const CallingWindow& window,
                                                    const std::optional<std::string>& source);
base::Result<RuntimeStatus> download_libreoffice_runtime(shell::AppHandle& app, ToolServices& services,
                                                         const CallingWindow& window,
                                                         const std::optional<std::string>& source);
base::Result<RuntimeStatus> get_ffmpeg_runtime_status(ToolServices& services);
base::Result<InstallConfig> get_install_config(os::Env& env);
base::Result<std::string> get_install_lang(os::Env& env);
base::Result<RuntimeStatus> get_libreoffice_runtime_status(ToolServices& services);
base::Result<bool> is_libreoffice_runtime_available(ToolServices& services);

}  // namespace app::ipc::bodies
