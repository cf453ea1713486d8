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
#include "payload/json.h"
#include "payload/record.h"

namespace app::ipc::bodies {

struct InstallConfig {
  std::string language;
  std::string install_path;
};

base::Status cancel_dependency_downloads();
base::Result<bool> check_ffmpeg();
base::Status delete_ffmpeg_runtime();
base::Status delete_libreoffice_runtime();
base::Result<RuntimeStatus> download_ffmpeg_runtime(shell::AppHandle& app, const std::optional<std::string>& source);
base::Result<RuntimeStatus> download_libreoffice_runtime(shell::AppHandle& app,
                                                         const std::optional<std::string>& source);
base::Result<RuntimeStatus> get_ffmpeg_runtime_status();
base::Result<InstallConfig> get_install_config();
base::Result<std::string> get_install_lang();
base::Result<RuntimeStatus> get_libreoffice_runtime_status();
base::Result<bool> is_libreoffice_runtime_available();

}  // namespace app::ipc::bodies

template <>
struct payload::RecordTraits<app::ipc::bodies::InstallConfig> {
  static constexpr std::string_view name = "InstallConfig";
  static constexpr auto fields =
      std::tuple{payload::field("language", &app::ipc::bodies::InstallConfig::language),
                 payload::field("install_path", &app::ipc::bodies::InstallConfig::install_path)};
};
