#pragma once
// The desktop application assembled on the shell: the fifteen managed
// states, the IPC handler, the plugins (dialogs with their start script, the
// navigation guard, global shortcuts, single instance), the window-event
// handler and the setup hook, then the event loop.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/context/context.h"
#include "app/services/services.h"
#include "shell/builder.h"

namespace app::services {
class ToolServices;
struct ToolServicesOptions;
}

namespace app::assembly {

// Test support of the GUI suites; the program sets none of it.
struct AssemblyOptions {
  // Runs on the main thread once the setup hook is done.
  std::function<void(shell::AppHandle&)> on_ready;
  bool mock_capture_devices = false;
  // Replaces the wired services.
  std::shared_ptr<services::DesktopServices> services;
  // Replaces the tool services made over the application's Env.
  std::shared_ptr<services::ToolServices> tool_services;
  // Or adjusts the options those are made with (download server, package rows).
  std::function<void(services::ToolServicesOptions&)> configure_services;
};

shell::WindowOptions window_options(const context::WindowConfig& config);

// The services built so far, the stand-ins for the rest.
std::shared_ptr<services::DesktopServices> wired_services();

// A second launch: shows main unless its arguments hold "--autostart"; the
// working folder and every other argument are ignored.
void on_second_instance(shell::AppHandle& app, std::vector<std::string> arguments, std::string working_dir);

// Everything but the loop, in the assembly's order, onto an application that
// is not running yet and the AppSpec it will run from.
void assemble(shell::AppHandle& app, shell::AppSpec& spec, std::shared_ptr<const context::AppContext> context,
              std::vector<std::string> arguments, const AssemblyOptions& options);

// Builds the GTK application and runs it; returns the exit code.
int run_assembled(context::AppContext context, std::vector<std::string> arguments, AssemblyOptions options = {});

}  // namespace app::assembly
