#pragma once
// The application context: configuration, resolved shell-command permissions,
// the embedded front end and the default window icon. Built once at start,
// immutable once handed to the shell.
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/context/acl.h"
#include "app/context/assets.h"
#include "app/context/config.h"
#include "app/context/icon.h"

namespace app::context {

struct AppContext {
  AppConfig config;
  SemanticVersion version;
  PackageInfo package;
  RuntimeAuthority authority;
  AssetStore assets;
  std::optional<WindowIcon> default_window_icon;
};

// Takes the front end as it is; loads the icon from `icon_file`.
base::Result<AppContext> create_context(EmbeddedFrontEnd front_end, const std::filesystem::path& icon_file);
base::Result<AppContext> create_context(EmbeddedFrontEnd front_end);

// Clears visible-at-start of every window definition labelled "main".
void hide_main_window_at_start(AppContext& context);

// Serves a request path with the context's policy and frozen directives.
base::Result<AssetResponse> resolve_asset_request(const AppContext& context, std::string_view request_path);

// The permission check of the shell's IPC layer.
base::Status authorize_command(const AppContext& context, std::string_view key, const CallerIdentity& caller);

// Whether the asset protocol may serve this file; `data_dir` stands for $DATA.
bool asset_protocol_allows(const AppContext& context, const std::filesystem::path& data_dir,
                           const std::filesystem::path& requested);

}  // namespace app::context
