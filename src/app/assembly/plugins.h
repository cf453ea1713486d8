#pragma once
// The application's own parts of the assembly: the navigation guard and the
// dialog plugin's start script.
#include <string_view>

namespace native_runtime::core::file_commands {
struct Url;
}

namespace app::assembly {

// The shell's asset scheme: pages live at "plovarix://localhost/...".
inline constexpr char kAssetScheme[] = "plovarix";
inline constexpr char kNavigationGuardPlugin[] = "navigation-guard";

// True exactly for the asset scheme with host "localhost", or for http or
// https with host "plovarix.localhost"; port, path, query, fragment and user
// information are not examined; no host, no navigation.
bool is_allowed_navigation_url(const native_runtime::core::file_commands::Url& url);
// The same for an address as text; text that does not parse is refused.
bool is_allowed_navigation_text(std::string_view url);

// Routes the page's alert and confirm to native message boxes: alert does not
// wait, confirm resolves to true exactly when the box answers "Ok".
std::string_view dialog_init_script();

}  // namespace app::assembly
