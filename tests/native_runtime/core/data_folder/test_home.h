#pragma once
// The suites of the core tools run in the temporary home of tests/support: a
// real Env whose HOME, XDG folders, TMPDIR and user-dirs.dirs point into one
// fresh folder. The temporary folder is a sub-folder, so the rest of the home
// lies outside that allowed root. The working folder is put back afterwards.
#include <filesystem>

#include <gtest/gtest.h>
#include "support/file_text.h"
#include "support/temp_home.h"

namespace core_test {

namespace fs = std::filesystem;

using test_support::read_text;
using test_support::write_text;

class TestHome : public ::testing::Test {
 protected:
  void SetUp() override { saved_cwd_ = fs::current_path(); }
  void TearDown() override {
    std::error_code ignored;
    fs::current_path(saved_cwd_, ignored);
  }

  fs::path documents() const { return home_dir_.documents(); }
  fs::path downloads() const { return home_dir_.downloads(); }
  fs::path config_home() const { return home_dir_.config_home(); }
  fs::path data_home() const { return home_dir_.data_home(); }
  fs::path product_data() const { return home_dir_.product_data(); }

  test_support::TempHome home_dir_{"core-test"};
  os::SystemEnv& env_ = home_dir_.env();
  fs::path saved_cwd_;
  fs::path root_ = home_dir_.root();
  fs::path home_ = home_dir_.home();
  fs::path tmp_ = home_dir_.tmp();
  fs::path outside_ = home_dir_.outside();
};

}  // namespace core_test
