#pragma once
// The command layer's library entry in a home of its own: a temporary home
// whose PATH holds only an empty folder, and tool services whose locators'
// fixed system rows are empty, so nothing installed on this machine is found
// unless a test puts it there.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "native_runtime/dependencies/program_discovery.h"
#include "probe.h"
#include "support/temp_home.h"

namespace outside_probe {

namespace fs = std::filesystem;

class ProbeHome : public ::testing::Test {
 protected:
  ProbeHome() {
    fs::create_directories(root() / "empty-bin");
    home_.set("PATH", (root() / "empty-bin").string());
    home_.set("PLOVARIX_FFMPEG_PATH", std::nullopt);
    home_.set("PLOVARIX_LIBREOFFICE_PATH", std::nullopt);
  }

  // The lines the probe writes for one input line.
  std::vector<std::string> run(const std::string& line) {
    std::ostringstream out;
    {
      ipc_probe::ProbeOptions options;
      options.env = &home_.env();
      options.configure_services = [this](app::services::ToolServicesOptions& services) {
        services.ffmpeg.system_candidates = [] { return std::optional(Rows{}); };
        services.libreoffice.system_candidates = [this] { return std::optional(libreoffice_rows_); };
      };
      ipc_probe::Probe probe(out, std::move(options));
      probe.handle_line(line);
    }
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string each; std::getline(in, each);) lines.push_back(each);
    return lines;
  }
  std::string answer(const std::string& line) {
    auto lines = run(line);
    return lines.empty() ? std::string("<no answer>") : lines.back();
  }

  using Rows = std::vector<native_runtime::dependencies::Candidate>;
  void set_libreoffice_rows(Rows rows) { libreoffice_rows_ = std::move(rows); }

  const fs::path& root() const { return home_.root(); }
  fs::path product_data() const { return home_.product_data(); }
  test_support::TempHome& home() { return home_; }

 private:
  test_support::TempHome home_{"outside-probe"};
  Rows libreoffice_rows_;
};

}  // namespace outside_probe
