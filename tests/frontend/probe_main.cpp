// The test build's entry point: the program itself, with the test programs'
// stand-in places (support/stand_ins.h), its downloads sent to a suite's
// loopback server and the package rows its fixtures pin, when the suite
// names them in the environment. Only a loopback address is taken.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/entry.h"
#include "app/services/tool_services.h"
#include "platform/dependency_download/model_packages.h"
#include "support/stand_ins.h"

int main(int argc, char** argv) {
  test_support::install_test_stand_ins();
  const char* server = std::getenv("PLOVARIX_PROBE_DOWNLOAD_SERVER");
  const char* settings_file = std::getenv("PLOVARIX_PROBE_PACKAGE_SETTINGS");
  std::string base = server ? server : "";
  if (!base.empty() && !base.starts_with("http://127.0.0.1:")) {
    std::fprintf(stderr, "plovarix-desktop-probe: the download server must be http://127.0.0.1:PORT\n");
    return 2;
  }
  std::optional<platform::dependency_download::ModelPackageSettings> packages;
  if (settings_file && *settings_file) {
    std::ifstream file(settings_file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    auto read = platform::dependency_download::read_model_package_settings(text);
    if (!file || !read) {
      std::fprintf(stderr, "plovarix-desktop-probe: package settings %s: %s\n", settings_file,
                   read ? "unreadable" : read.error().c_str());
      return 2;
    }
    packages = std::move(*read);
  }
  if (base.empty() && !packages) return app::run(argc, argv);
  return app::run(argc, argv, [base, packages](app::services::ToolServicesOptions& options) {
    if (!base.empty()) {
      options.downloads.server.base_url = base;
      options.downloads.proxy = "";
    }
    if (packages) options.model_packages = *packages;
  });
}
