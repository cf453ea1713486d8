/*
 * Builds the tool services over one Env and registers them with the application, which hands them
 * out by pointer.
 */
#include "app/services/tool_services.h"

#include "os/system_env.h"
#include "shell/app.h"

namespace app::services {

namespace {

platform::onnx_runtime::OnnxRuntimeLoader::Options onnx_runtime_options(os::Env& env) {
  platform::onnx_runtime::OnnxRuntimeLoader::Options options;
  // With any other Env, set_variable keeps its default. The lambda holds a raw pointer, so the Env
  // must outlive the loader.
  if (auto* system = dynamic_cast<os::SystemEnv*>(&env)) {
    options.set_variable = [system](std::string name, std::string value) {
      system->set_variable(std::move(name), std::move(value));
    };
  }
  return options;
}

}  // namespace

// Members are initialised in declaration order, not in the order written here. The runtimes
// receive the locators and downloads, so those must stay declared before them.
ToolServices::ToolServices(os::Env& env, ToolServicesOptions options)
    : env_(env),
      downloads(std::move(options.downloads)),
      model_packages(std::move(options.model_packages)),
      output_sessions(env),
      ffmpeg(env, std::move(options.ffmpeg)),
      libreoffice(env, std::move(options.libreoffice)),
      ffmpeg_runtime(env, ffmpeg, downloads),
      libreoffice_runtime(libreoffice, downloads),
      pdf_to_word_sessions(env),
      onnx_runtime(env, onnx_runtime_options(env)),
      system_settings(env),
      ai_provider(env, std::move(options.ai_provider)) {}

void install_tool_services(shell::AppHandle& app, std::shared_ptr<ToolServices> services) {
  app.services().manage(std::move(services), "ToolServices");
}

ToolServices* tool_services_of(shell::AppHandle& app) { return app.services().get<ToolServices>(); }

}  // namespace app::services
