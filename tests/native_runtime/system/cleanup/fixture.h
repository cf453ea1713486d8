#pragma once
// A fixture root for the clean-up: system folders below root/, the user's
// home below home/, files of chosen sizes and ages, and a manifest of
// checksums to tell what a run changed.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "native_runtime/system/cleanup/rules.h"
#include "os/process.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace cleanup_test {

namespace fs = std::filesystem;
using namespace native_runtime::system::cleanup;

inline constexpr std::int64_t kDay = 86400;

class Fixture {
 public:
  Fixture() {
    fs::create_directories(root());
    fs::create_directories(home());
    fs::create_directories(root() / "tmp");
  }
  fs::path root() const { return dir_.path() / "root"; }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path outside() const { return dir_.path() / "outside"; }
  os::SystemEnv& env() { return env_.env(); }
  test_support::TempHome& temp_home() { return env_; }

  CleanupBases bases() const {
    CleanupBases bases;
    bases.system_root = root();
    bases.user.uid = static_cast<std::uint32_t>(::geteuid());
    bases.user.home = home();
    bases.user.cache = home() / ".cache";
    bases.user.config = home() / ".config";
    bases.user.temp = root() / "tmp";
    return bases;
  }

  // A file of `size` bytes (sparse past its first bytes) modified `days` ago.
  static void file(const fs::path& path, std::uint64_t size, double days = 30) {
    fs::create_directories(path.parent_path());
    test_support::write_text(path, std::string(std::min<std::uint64_t>(size, 16), 'x'));
    fs::resize_file(path, size);
    age(path, days);
  }
  static void age(const fs::path& path, double days) {
    const auto when = fs::file_time_type::clock::now() -
                      std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(days * kDay));
    fs::last_write_time(path, when);
  }

  // Every entry below `top` with its kind, size and content digest (links
  // by their targets), to compare before and after.
  static std::map<std::string, std::string> manifest(const fs::path& top) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& p = it->path();
      std::string value;
      if (fs::is_symlink(p)) {
        value = "link " + fs::read_symlink(p).string();
      } else if (fs::is_directory(p)) {
        value = "folder";
      } else {
        value = "file " + std::to_string(fs::file_size(p)) + " " + test_support::read_text(p);
      }
      out[fs::relative(p, top).string()] = value;
    }
    return out;
  }

 private:
  test_support::TempDir dir_{"cleanup"};
  test_support::TempHome env_{"cleanup-env"};
};

// What the files take up on disk, summed (du's figure, not their sizes).
inline std::uint64_t on_disk(std::initializer_list<fs::path> paths) {
  std::uint64_t sum = 0;
  for (const auto& path : paths) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    sum += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  return sum;
}

// What `find` prints for the files a category names, summed.
inline std::uint64_t find_bytes(const std::vector<std::string>& arguments) {
  os::SpawnOptions options;
  options.program = "find";
  options.args = arguments;
  options.stdout_mode = os::Stdio::Pipe;
  auto out = os::run_with_deadline(std::move(options), std::chrono::seconds(60));
  EXPECT_TRUE(out && out->status);
  std::uint64_t sum = 0;
  std::istringstream lines(out ? out->stdout_bytes : "");
  for (std::uint64_t size = 0; lines >> size;) sum += size;
  return sum;
}

}  // namespace cleanup_test
