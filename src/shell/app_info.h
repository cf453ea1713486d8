#pragma once
// Who the application is: its identifier, product name and version.
#include <string>

namespace shell {

struct AppInfo {
  std::string identifier = "com.plovarix.desktop";
  std::string product_name = "plovarix-desktop";
  std::string version = "0.0.0";
};

}  // namespace shell
