/*
 * Puts configuration, version, package details, command table, assets and icon together into one
 * context, and offers checks that take their settings from it. Both ways of creating it share one
 * helper and differ only in where the icon is loaded from. The checks forward to the functions
 * that do the work, so callers need not know which setting belongs to which check.
 */
#include "app/context/context.h"

#include "app/context/asset_scope.h"

namespace app::context {

namespace {

base::Result<AppContext> create_context_with(EmbeddedFrontEnd front_end, std::optional<WindowIcon> icon) {
  AppConfig config = make_app_config();
  auto version = parse_semantic_version(config.version);
  if (!version) return base::fail(version.error());
  // The table must be built while config still holds the capability list, as the next statement
  // moves config away.
  RuntimeAuthority authority = resolve_authority(application_capability_sets(), config.security.capabilities);
  return AppContext{std::move(config), *version,   make_package_info(), std::move(authority), AssetStore(front_end),
                    std::move(icon)};
}

}  // namespace

base::Result<AppContext> create_context(EmbeddedFrontEnd front_end, const std::filesystem::path& icon_file) {
  return create_context_with(front_end, load_default_window_icon(icon_file));
}

base::Result<AppContext> create_context(EmbeddedFrontEnd front_end) {
  return create_context_with(front_end, load_default_window_icon());
}

// Changes the configuration only, so it has to run before the main window is opened from it. Other
// windows keep their setting.
void hide_main_window_at_start(AppContext& context) {
  for (auto& window : context.config.windows) {
    if (window.label == kMainWindowLabel) window.visible = false;
  }
}

base::Result<AssetResponse> resolve_asset_request(const AppContext& context, std::string_view request_path) {
  // The different first argument selects the overload working on the store, so this is no
  // recursion.
  return resolve_asset_request(context.assets, context.config.security.csp,
                               context.config.security.frozen_csp_directives, request_path);
}

base::Status authorize_command(const AppContext& context, std::string_view key, const CallerIdentity& caller) {
  return authorize_command(context.authority, key, caller);
}

bool asset_protocol_allows(const AppContext& context, const std::filesystem::path& data_dir,
                           const std::filesystem::path& requested) {
  return asset_scope_allows(context.config.security.asset_protocol_scope, data_dir, requested);
}

}  // namespace app::context
