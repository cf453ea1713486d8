/*
 * Builds the origin of the application's pages and tests whether an address lies within it.
 */
#include "shell/builder.h"

namespace shell {

std::string app_origin(std::string_view asset_scheme) { return std::string(asset_scheme) + "://localhost"; }

bool is_app_origin_url(std::string_view url, std::string_view asset_scheme) {
  const std::string origin = app_origin(asset_scheme);
  if (!url.starts_with(origin)) return false;
  const std::string_view rest = url.substr(origin.size());
  // "<scheme>://localhost:80/" shares the prefix but leaves ":80/", so it is refused.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace shell
