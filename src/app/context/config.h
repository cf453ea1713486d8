#pragma once
// The fixed description of the application that the desktop shell is built
// from: identity, the one window that exists from start, security settings and
// the build settings of the embedded front end.
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/window_options.h"

namespace app::context {

struct SemanticVersion {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
};

// "MAJOR.MINOR.PATCH", each a decimal number without sign.
base::Result<SemanticVersion> parse_semantic_version(const std::string& text);

using shell::LogicalSize;

// A window of the configuration: what the shell opens (the url is a page of
// the embedded front end), and the settings the shell has no say in.
struct WindowConfig : shell::WindowOptions {
  bool create = true;
  bool content_protected = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool javascript_disabled = false;
  bool use_https_scheme = false;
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
