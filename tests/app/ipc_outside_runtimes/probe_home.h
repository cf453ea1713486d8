/*
 * Gives each test a fixture that calls the probe library inside the test process and afterwards
 * puts back the process state it changed. SetUp builds the folder, points the variables at it,
 * empties the locators' system rows and drops their cached results; TearDown undoes this. run
 * hands one line to a new probe and splits the output into lines, and answer keeps the last of
 * them. The variables and overrides belong to the whole process, so such tests cannot share it at
 * the same time.
 */
#pragma once
// The command layer's library entry in a home of its own: HOME, the XDG
// folders and TMPDIR point into a fresh folder, PATH holds only an empty
// folder and the locators' fixed system rows are empty, so nothing installed
// on this machine is found unless a test puts it there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "native_runtime/dependencies/libreoffice_locator.h"
#include "probe.h"

namespace outside_probe {

namespace fs = std::filesystem;

// A derived fixture with its own SetUp or TearDown has to call these as well.
class ProbeHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "plovarix-outside-probe-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* sub : {"home", "data", "state", "config", "tmp", "empty-bin"}) fs::create_directories(root_ / sub);
    set_env("HOME", (root_ / "home").string());
    set_env("XDG_DATA_HOME", (root_ / "data").string());
    set_env("XDG_STATE_HOME", (root_ / "state").string());
    set_env("XDG_CONFIG_HOME", (root_ / "config").string());
    set_env("TMPDIR", (root_ / "tmp").string());
    set_env("PATH", (root_ / "empty-bin").string());
    set_env("PLOVARIX_FFMPEG_PATH", std::nullopt);
    set_env("PLOVARIX_LIBREOFFICE_PATH", std::nullopt);
    // An empty list means "no system rows", while the nullopt passed in TearDown lifts the
    // override.
    native_runtime::dependencies::testing::override_system_candidates(
        std::vector<native_runtime::dependencies::Candidate>{});
    native_runtime::dependencies::testing::override_libreoffice_system_candidates(
        std::vector<native_runtime::dependencies::Candidate>{});
    // Dropped after the variables and overrides are in place, so the next lookup starts from them.
    native_runtime::dependencies::reset_ffmpeg_cache();
    native_runtime::dependencies::invalidate_libreoffice_status();
  }
  void TearDown() override {
    native_runtime::dependencies::testing::override_system_candidates(std::nullopt);
    native_runtime::dependencies::testing::override_libreoffice_system_candidates(std::nullopt);
    native_runtime::dependencies::reset_ffmpeg_cache();
    native_runtime::dependencies::invalidate_libreoffice_status();
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void set_env(const std::string& name, const std::optional<std::string>& value) {
    // Just the first call for a name saves the old value. If a test sets PATH again after SetUp,
    // the value from before the fixture is still the one restored.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  // The lines the probe writes for one input line.
  std::vector<std::string> run(const std::string& line) {
    std::ostringstream out;
    {
      // The inner block destroys the probe before the output is read, so what it writes while
      // shutting down is included.
      ipc_probe::Probe probe(out);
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

  const fs::path& root() const { return root_; }
  fs::path product_data() const { return root_ / "data" / "PlovArix"; }

 private:
  fs::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace outside_probe
