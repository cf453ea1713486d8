#pragma once
// The tool services of one application: the stateful services the command
// bodies share (output sessions, the PDF-to-Word write sessions, the program locators with their caches, the
// download settings, the outside runtimes, the background media server),
// the one ONNX Runtime loader of text recognition and matting, the system
// settings service and the AI provider,
// made once at assembly over the application's Env and held by the
// application. Bodies receive them injected; a test makes its own over a
// temporary home or a fake Env, with the configuration it needs.
#include <memory>

#include "ai_provider/service.h"
#include "native_runtime/core/custom_background/media_server.h"
#include "native_runtime/core/file_commands/output_sessions.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "native_runtime/dependencies/ffmpeg_runtime.h"
#include "native_runtime/dependencies/libreoffice_locator.h"
#include "native_runtime/dependencies/libreoffice_runtime.h"
#include "native_runtime/pdf/docx_write/pdf_to_word_sessions.h"
#include "native_runtime/system_settings/command/command.h"
#include "platform/dependency_download/artifacts.h"
#include "platform/dependency_download/model_packages.h"
#include "platform/onnx_runtime/loader.h"

namespace os {
class Env;
}
namespace shell {
class AppHandle;
}

namespace app::services {

// How the services are made; the program uses the defaults.
struct ToolServicesOptions {
  platform::dependency_download::DownloadSettings downloads;
  native_runtime::dependencies::FfmpegLocatorOptions ffmpeg;
  native_runtime::dependencies::LibreOfficeLocatorOptions libreoffice;
  platform::dependency_download::ModelPackageSettings model_packages =
      platform::dependency_download::default_model_package_settings();
  ai_provider::AiProviderSettings ai_provider;
};

class ToolServices {
 public:
  // `env` must outlive the services.
  explicit ToolServices(os::Env& env, ToolServicesOptions options = {});
  ToolServices(const ToolServices&) = delete;
  ToolServices& operator=(const ToolServices&) = delete;

  os::Env& env() const { return env_; }

 private:
  os::Env& env_;

 public:
  const platform::dependency_download::DownloadSettings downloads;
  const platform::dependency_download::ModelPackageSettings model_packages;
  native_runtime::core::file_commands::OutputSessions output_sessions;
  native_runtime::dependencies::FfmpegLocator ffmpeg;
  native_runtime::dependencies::LibreOfficeLocator libreoffice;
  native_runtime::dependencies::FfmpegRuntime ffmpeg_runtime;
  native_runtime::dependencies::LibreOfficeRuntime libreoffice_runtime;
  native_runtime::core::custom_background::MediaServer media_server;
  native_runtime::pdf::docx_write::PdfToWordSessions pdf_to_word_sessions;
  // Publishes ORT_DYLIB_PATH among the Env's variables for child processes
  // when the Env is a SystemEnv.
  platform::onnx_runtime::OnnxRuntimeLoader onnx_runtime;
  // The settings page's lock and the keep-awake it starts.
  native_runtime::system_settings::SystemSettings system_settings;
  // Chat completions with their one cancellation registry, and model listing.
  ai_provider::AiProviderService ai_provider;
};

// Registers the services with the application (once, at assembly).
void install_tool_services(shell::AppHandle& app, std::shared_ptr<ToolServices> services);
// The application's services; null before they were installed.
ToolServices* tool_services_of(shell::AppHandle& app);

}  // namespace app::services
