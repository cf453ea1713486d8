#pragma once
// The fixed description of the application that the desktop shell is built
// from: identity, the one window that exists from start, security settings and
// the build settings of the embedded front end.
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace app::context {

struct SemanticVersion {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
};

// "MAJOR.MINOR.PATCH", each a decimal number without sign.
base::Result<SemanticVersion> parse_semantic_version(const std::string& text);

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct WindowConfig {
  std::string label;
  std::string url;  // application-relative page of the embedded front end
  std::string title;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool center = false;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  bool devtools = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool javascript_disabled = false;
  bool use_https_scheme = false;
  std::optional<std::string> data_directory;
  std::string additional_browser_args;
};

struct SecurityConfig {
  std::string csp;
  std::optional<std::string> dev_csp;
  // Directives the shell must leave exactly as written.
  std::vector<std::string> frozen_csp_directives;
  bool freeze_prototype = false;
  // Path patterns the asset protocol admits; "$DATA" is the roaming data folder.
  std::vector<std::string> asset_protocol_scope;
  std::vector<std::string> capabilities;  // identifiers, in force in this order
};

struct BuildConfig {
  std::string dev_url;
  std::string frontend_dist;  // relative to the source root
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  std::vector<std::string> bundle_icons;  // relative to the source root
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string description;
  std::string authors;
};

inline constexpr char kMainWindowLabel[] = "main";

AppConfig make_app_config();
PackageInfo make_package_info();

}  // namespace app::context
