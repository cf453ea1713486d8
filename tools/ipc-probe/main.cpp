// ipc-probe: drives the command layer from JSON lines on standard input.
// Folders come from HOME and the XDG variables, so it runs in any home.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "native_runtime/file_search/worker/filesystem_worker.h"
#include "platform/dependency_download/model_packages.h"
#include "probe.h"
#include "support/stand_ins.h"

namespace {

constexpr char kFormats[] = R"(Input: one call per line on standard input (blank lines are skipped):
  {"window":"main","command":"exists_path","args":{"path":"/tmp"}}
  {"window":"main","command":"write_unique_file_binary","body":"<base64>","headers":{"name":"value"}}
  "window" is the calling window's label (default "main"); a line has either
  "args" (a JSON object, default {}) or "body" (a raw body as Base64 text).

Output: one answer line per call, after a line for each event emitted meanwhile:
  {"ok":VALUE}                                    the command's result
  {"error":"TEXT"}                                its error text (also for a line that is not a call)
  {"bytes":"<base64>"}                            a raw result
  {"event":NAME,"target":LABEL-or-null,"payload":VALUE}

State lasts as long as the probe, so later lines build on earlier ones. The
exit code is 0 once standard input ends.)";

}  // namespace

int main(int argc, char** argv) {
  test_support::install_test_stand_ins();
  // The file-search commands start the running executable as their
  // file-system worker child: here that is the probe, which serves the role
  // as the program does, before anything else starts.
  const std::vector<std::string> arguments(argv, argv + argc);
  if (const auto worker = native_runtime::file_search::filesystem_worker_main(arguments); worker.worker) {
    return worker.exit_code;
  }

  CLI::App cli{"Drives the real command layer of PlovArix Desktop without a display"};
  cli.footer(kFormats);
  std::string package_settings_file;
  cli.add_option("--package-settings", package_settings_file,
                 "A JSON file of model package rows (sizes, digests) used instead of the release's");
  std::string download_server;
  cli.add_option("--download-server", download_server,
                 "Base URL (scheme and host[:port]) the model and runtime downloads use instead of the built-in one");
  CLI11_PARSE(cli, argc, argv);

  ipc_probe::ProbeOptions options;
  std::optional<platform::dependency_download::ModelPackageSettings> packages;
  if (!package_settings_file.empty()) {
    std::ifstream file(package_settings_file, std::ios::binary);
    if (!file) {
      std::cerr << "ipc-probe: cannot read " << package_settings_file << "\n";
      return 2;
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    auto settings = platform::dependency_download::read_model_package_settings(text);
    if (!settings) {
      std::cerr << "ipc-probe: " << settings.error() << "\n";
      return 2;
    }
    packages = std::move(*settings);
  }
  while (download_server.ends_with('/')) download_server.pop_back();
  if (packages || !download_server.empty()) {
    options.configure_services = [packages, download_server](app::services::ToolServicesOptions& services) {
      if (packages) services.model_packages = *packages;
      if (!download_server.empty()) services.downloads.server.base_url = download_server;
    };
  }

  std::ios::sync_with_stdio(false);
  // A large buffer: lines of many megabytes come through in few reads.
  static char input_buffer[1 << 20];
  std::cin.rdbuf()->pubsetbuf(input_buffer, sizeof input_buffer);
  ipc_probe::Probe probe(std::cout, std::move(options));
  return probe.run(std::cin);
}
