#pragma once
// What an application is built from: its identity, the windows it starts
// with, how its pages are served and guarded, the plugins in use and the
// program's handlers. A backend takes this record, creates the windows once
// its event loop is ready, runs the setup hook and then the loop.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/app_info.h"
#include "shell/invoke.h"
#include "shell/tray.h"
#include "shell/types.h"
#include "shell/window_options.h"

namespace shell {

class AppHandle;
class Window;

// One answer of the asset scheme.
struct AssetAnswer {
  std::string mime_type;
  std::vector<std::uint8_t> body;
  std::optional<std::string> content_security_policy;  // sent as the response's header
};

// Serves a path of the application's own origin (no query, no fragment).
using AssetHandler = std::function<base::Result<AssetAnswer>(std::string_view path)>;
// Whether the asset protocol may serve this local file.
using AssetProtocolScope = std::function<bool(const std::filesystem::path& file)>;
// Whether a webview may navigate to this address.
using NavigationGuard = std::function<bool(std::string_view url)>;

// The calling page as the shell knows it from its own records.
struct CallerInfo {
  std::string_view window_label;
  std::string_view webview_label;
  bool local_origin = false;  // the page is one of the application's own
};
// Permission check of every call before it runs; the refusal text answers it.
using CommandAuthorizer = std::function<base::Status(std::string_view key, const CallerInfo& caller)>;

using WindowEventHandler = std::function<void(Window& window, const WindowEvent& event)>;
using RunEventHandler = std::function<void(AppHandle& app, RunEvent& event)>;
using SetupHook = std::function<base::Status(AppHandle& app)>;
// A second launch: its arguments (program path first) and working folder.
using SecondInstanceHandler =
    std::function<void(AppHandle& app, std::vector<std::string> arguments, std::string working_dir)>;

struct AppSpec {
  AppInfo info;
  // The custom scheme of the application's pages: "<scheme>://localhost/...".
  std::string asset_scheme = "plovarix";
  std::vector<WindowOptions> windows;
  // Scripts run at the start of every page, after the shell's IPC bridge, in
  // this order (plugins add theirs).
  std::vector<std::string> init_scripts;

  AssetHandler serve_asset;
  AssetProtocolScope asset_protocol_allows;
  NavigationGuard navigation_guard;  // empty: every navigation is refused
  CommandAuthorizer authorize;       // empty: every call is allowed
  InvokeHandler invoke_handler;      // the application's own commands

  WindowEventHandler on_window_event;
  SetupHook setup;
  RunEventHandler on_run_event;

  // The icon of every window (the tray takes its own).
  std::optional<Image> window_icon;

  bool dialog_plugin = false;
  bool global_shortcut_plugin = false;
  // Present: one instance per user; a second launch hands over and ends.
  std::optional<SecondInstanceHandler> single_instance;

  // Test support: fake capture devices for getUserMedia.
  bool mock_capture_devices = false;
};

// "<scheme>://localhost": the application's own origin.
std::string app_origin(std::string_view asset_scheme);
// Whether `url` belongs to the application's own origin.
bool is_app_origin_url(std::string_view url, std::string_view asset_scheme);

}  // namespace shell
