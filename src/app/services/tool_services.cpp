#include "app/services/tool_services.h"

#include "shell/app.h"

namespace app::services {

ToolServices::ToolServices(os::Env& env, ToolServicesOptions options)
    : env_(env),
      downloads(std::move(options.downloads)),
      output_sessions(env),
      ffmpeg(env, std::move(options.ffmpeg)),
      libreoffice(env, std::move(options.libreoffice)),
      ffmpeg_runtime(env, ffmpeg, downloads),
      libreoffice_runtime(libreoffice, downloads) {}

void install_tool_services(shell::AppHandle& app, std::shared_ptr<ToolServices> services) {
  app.services().manage(std::move(services), "ToolServices");
}

ToolServices* tool_services_of(shell::AppHandle& app) { return app.services().get<ToolServices>(); }

}  // namespace app::services
