#pragma once
// A temporary user: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME,
// TMPDIR and user-dirs.dirs all point into one fresh folder, and are put back
// when the fixture ends. The temporary folder is a sub-folder, so the rest of
// the home lies outside that allowed root.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "support/file_text.h"

namespace core_test {

namespace fs = std::filesystem;

using test_support::read_text;
using test_support::write_text;

class EnvSaver {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvSaver() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class TestHome : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    std::string pattern = "/tmp/plovarix-core-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // realpath: /tmp may itself be a link on some machines.
    char* real = ::realpath(pattern.c_str(), nullptr);
    root_ = real;
    std::free(real);
    home_ = root_ / "home";
    tmp_ = root_ / "tmp";
    outside_ = root_ / "outside";
    for (const auto& dir : {home_, tmp_, outside_, documents(), downloads(), config_home(), data_home()})
      fs::create_directories(dir);
    env_.set("HOME", home_.string());
    env_.set("XDG_CONFIG_HOME", config_home().string());
    env_.set("XDG_DATA_HOME", data_home().string());
    env_.set("XDG_STATE_HOME", (home_ / ".local/state").string());
    env_.set("TMPDIR", tmp_.string());
    write_text(config_home() / "user-dirs.dirs",
               "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::current_path(saved_cwd_, ignored);
    fs::remove_all(root_, ignored);
  }

  fs::path documents() const { return home_ / "Documents"; }
  fs::path downloads() const { return home_ / "Downloads"; }
  fs::path config_home() const { return home_ / ".config"; }
  fs::path data_home() const { return home_ / ".local/share"; }
  fs::path product_data() const { return data_home() / "PlovArix"; }

  fs::path saved_cwd_, root_, home_, tmp_, outside_;
  EnvSaver env_;
};

}  // namespace core_test
