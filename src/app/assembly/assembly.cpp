/*
 * Wires the program together by filling the shell's application spec: services and managed states,
 * command handling with its permission check, plugins, windows, asset serving and event handlers.
 * run_assembled creates the GTK application, has assemble write into its spec and only then starts
 * it, so the handlers are in place before the first event. Those handlers run long after assemble
 * has returned, so they hold the shared, read-only context and other values by copy. A command
 * line is turned into an action in two places, at the first start and when a second instance
 * reports in, and both end in run_command_line_action.
 */
#include "app/assembly/assembly.h"

#include <cstdio>

#include "app/assembly/plugins.h"
#include "app/entry.h"
#include "app/ipc/bodies/clipboard_history.h"
#include "app/ipc/bodies/quick_screenshot.h"
#include "app/ipc/bodies/system_tools.h"
#include "app/ipc/bodies/desktop_services.h"
#include "app/ipc/bodies/file_maintenance.h"
#include "app/ipc/bodies/file_search.h"
#include "app/ipc/bodies/translation_transcription.h"
#include "app/ipc/bodies/vision_models.h"
#include "app/ipc/bodies/workbench.h"
#include "app/ipc/dispatcher.h"
#include "app/ipc/managed_states.h"
#include "app/lifecycle/events.h"
#include "app/lifecycle/main_window.h"
#include "app/services/tool_services.h"
#include "app/setup/setup.h"
#include "native_runtime/core/autostart/autostart.h"
#include "os/env.h"
#include "shell/gtk/gtk_app.h"

namespace app::assembly {
namespace {

namespace as = ::native_runtime::core::autostart;

// The autostart service keeps the tray's item through its own small interface.
class AutostartMenuItem final : public as::TrayCheckItem {
 public:
  explicit AutostartMenuItem(shell::TrayCheckItem item) : item_(std::move(item)) {}
  // Forwards to the shell's item and returns its status, so a failed tray update reaches the
  // autostart service.
  base::Status set_checked(bool checked) override { return item_->set_checked(checked); }
  base::Status set_enabled(bool enabled) override { return item_->set_enabled(enabled); }

 private:
  shell::TrayCheckItem item_;
};

// Takes the response by value so that the body, which can be a large file, is moved along rather
// than copied.
shell::AssetAnswer asset_answer(context::AssetResponse response) {
  return shell::AssetAnswer{std::move(response.mime_type), std::move(response.body),
                            std::move(response.content_security_policy)};
}

}  // namespace

// Relies on a WindowConfig converting to WindowOptions as it stands; if the two types part, the
// mapping belongs here.
shell::WindowOptions window_options(const context::WindowConfig& config) { return config; }

std::shared_ptr<services::DesktopServices> wired_services() {
  auto s = std::make_shared<services::DesktopServices>(services::stand_in_services());
  s->sync_autostart_menu_item = [](shell::AppHandle& app, shell::TrayCheckItem item) {
    return ipc::bodies::sync_autostart_menu_item(app, std::make_shared<AutostartMenuItem>(std::move(item)));
  };
  s->toggle_autostart_from_tray = [](shell::AppHandle& app) { ipc::bodies::toggle_autostart_from_tray(app); };
  ipc::bodies::install_window_chrome_services(*s);
  ipc::bodies::install_shortcut_services(*s);
  ipc::bodies::install_clipboard_history_services(*s);
  ipc::bodies::install_quick_screenshot_services(*s);
  ipc::bodies::install_file_search_services(*s);
  ipc::bodies::install_file_maintenance_services(*s);
  ipc::bodies::install_translation_services(*s);
  ipc::bodies::install_vision_model_services(*s);
  ipc::bodies::install_workbench_services(*s);
  ipc::bodies::install_system_tools_services(*s);
  return s;
}

namespace {

// What a command line asks of the running program (false: nothing).
bool run_command_line_action(shell::AppHandle& app, CommandLineAction action) {
  // True means the action was taken on, not that it succeeded; the caller uses it only to decide
  // whether the main window still has to be shown.
  switch (action) {
    case CommandLineAction::Capture:
      ipc::bodies::start_capture_from_command_line(app);
      return true;
    case CommandLineAction::Clipboard:
      lifecycle::show_main_window(app);
      // The payload is JSON text, hence the inner quotes: the page receives the string
      // clipboard-history. The window is shown first, so a failed emit still leaves the user with
      // something on screen.
      base::ignore_result(app.emit_to("main", "screenshot-navigate", "\"clipboard-history\""),
                          "the main page may not be loaded yet; it is shown either way");
      return true;
    case CommandLineAction::Search:
      ipc::bodies::open_file_search_from_command_line(app);
      return true;
    case CommandLineAction::None:
      break;
  }
  return false;
}

}  // namespace

void on_second_instance(shell::AppHandle& app, std::vector<std::string> arguments, std::string) {
  // Tested before the actions, so a login start that finds the program already running does
  // nothing, even if its command line names an action as well. A plain second start falls through
  // to the last line and brings the main window up.
  if (contains_autostart_flag(arguments)) return;
  if (run_command_line_action(app, command_line_action(arguments))) return;
  lifecycle::show_main_window(app);
}

void assemble(shell::AppHandle& app, shell::AppSpec& spec, std::shared_ptr<const context::AppContext> context,
              std::vector<std::string> arguments, const AssemblyOptions& options) {
  spec.info = shell::AppInfo{context->config.identifier, context->config.product_name, context->config.version};
  app.set_info(spec.info);
  spec.asset_scheme = kAssetScheme;
  // Given services replace the whole wired set; the two are not merged.
  services::install_services(app, options.services ? options.services : wired_services());
  // Ready-made tool services are taken as they are, and configure_services is then not called. It
  // only adjusts the options of the set built here.
  auto tools = options.tool_services;
  if (!tools) {
    services::ToolServicesOptions made;
    if (options.configure_services) options.configure_services(made);
    tools = std::make_shared<services::ToolServices>(app.env(), std::move(made));
  }
  services::install_tool_services(app, std::move(tools));

  // The fifteen managed states, in their order.
  ipc::register_managed_states(app.states(), app.env());

  // Every call from every page: the permission check, then the dispatcher.
  spec.invoke_handler = ipc::dispatch_ipc_command;
  // The closure keeps its own share of the context, because the parameter is gone by the time a
  // page makes its first call. The decision rests on the command key together with the caller's
  // window, webview and origin.
  spec.authorize = [context](std::string_view key, const shell::CallerInfo& caller) {
    return context::authorize_command(*context, key, {caller.window_label, caller.webview_label, caller.local_origin});
  };

  // Plugins in their order: dialogs, the navigation guard, global shortcuts, single instance.
  spec.dialog_plugin = true;
  spec.init_scripts.push_back(std::string(dialog_init_script()));
  spec.navigation_guard = [](std::string_view url) { return is_allowed_navigation_text(url); };
  spec.global_shortcut_plugin = true;
  // Runs in the instance that is already open, with the arguments of the one just started.
  spec.single_instance = on_second_instance;

  spec.on_window_event = lifecycle::handle_window_event;

  setup::SetupInputs inputs;
  // Without an icon in the context the input stays unset, and both the spec and the setup step go
  // on without one.
  if (context->default_window_icon) {
    inputs.window_icon = shell::Image{context->default_window_icon->rgba, context->default_window_icon->width,
                                      context->default_window_icon->height};
  }
  spec.window_icon = inputs.window_icon;
  inputs.launched_with_autostart = contains_autostart_flag(arguments);
  // Captured by value since setup runs later, when the local inputs no longer exist; they must be
  // complete before this line, as later changes would not reach the copy.
  spec.setup = [inputs](shell::AppHandle& a) { return setup::setup_application(a, inputs); };

  // What the shell builds the application from: the windows and their pages.
  for (const auto& window : context->config.windows) {
    // Windows configured with create off are left out of the spec, so the shell does not build
    // them from it.
    if (window.create) spec.windows.push_back(window_options(window));
  }
  spec.serve_asset = [context](std::string_view path) -> base::Result<shell::AssetAnswer> {
    auto response = context::resolve_asset_request(*context, path);
    if (!response) return base::fail(response.error());
    return asset_answer(std::move(*response));
  };
  // The data directory is asked for on each request, and when there is none the file is refused.
  // The environment is held by reference, so the application must outlive this handler.
  spec.asset_protocol_allows = [context, &env = app.env()](const std::filesystem::path& file) {
    const auto data = env.roaming_app_data_dir();
    return data && context::asset_protocol_allows(*context, *data, file);
  };

  // Copied out of the options, which belong to the caller and may be gone when the event arrives.
  auto on_ready = options.on_ready;
  // The action of the first start's command line, once everything is built.
  const auto first_action = command_line_action(arguments);
  spec.on_run_event = [on_ready, first_action](shell::AppHandle& a, shell::RunEvent& event) {
    // Ready is dealt with here and not passed on to the lifecycle handler; other events go
    // straight there. The caller's hook runs before the action, so it sees the application before
    // a capture or search begins. The action's result is unused: with no action, nothing more is
    // shown from here, unlike on a second start.
    if (event.kind == shell::RunEventKind::Ready) {
      if (on_ready) on_ready(a);
      run_command_line_action(a, first_action);
      return;
    }
    lifecycle::handle_run_event(a, event);
  };
  spec.mock_capture_devices = options.mock_capture_devices;
}

int run_assembled(context::AppContext context, std::vector<std::string> arguments, AssemblyOptions options) {
  // One const object serves all the handlers, so no handler can change what another one reads.
  auto shared = std::make_shared<const context::AppContext>(std::move(context));
  auto app = shell::gtk::GtkApp::create(shell::AppInfo{shared->config.identifier, shared->config.product_name,
                                                        shared->config.version});
  // Must come before run, which moves the arguments away; assemble still needs them for the
  // autostart flag and the first action.
  assemble(*app, app->spec(), shared, arguments, options);
  return app->run(std::move(arguments));
}

}  // namespace app::assembly
