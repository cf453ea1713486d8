#pragma once
// Fixtures of the media suites: a temporary home per test, stand-in ffmpeg
// scripts, and small videos made by the real ffmpeg from its lavfi sources.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "os/process.h"
#include "support/ffmpeg_tools.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace media_test {

namespace fs = std::filesystem;

inline constexpr const char* kRealFfmpeg = "/usr/bin/ffmpeg";

inline void write_executable(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  test_support::write_text(path, text);
  ::chmod(path.c_str(), 0755);
}

// An ffmpeg stand-in: answers "-version" like ffmpeg (for the locator), runs
// `body` otherwise, with the system's tools on its PATH (the home's own PATH
// holds nothing, so that no installed ffmpeg is found).
inline std::string fake_ffmpeg(std::string_view body) {
  return "#!/bin/sh\nPATH=/usr/bin:/bin\nif [ \"$1\" = -version ]; then echo 'ffmpeg version 5.1-fake'; exit 0; fi\n" +
         std::string(body) + "\n";
}

// Runs the real ffmpeg with `args` (after -hide_banner -nostdin -loglevel
// error -y) and fails the test when it does not succeed.
inline void run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  const std::string failure = test_support::run_real_ffmpeg(std::move(all));
  ASSERT_TRUE(failure.empty()) << failure;
}

using test_support::ffprobe;

// A file of `size` bytes that takes no disk space.
inline void make_sparse(const fs::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// A stand-in's body that writes each call's arguments to `log`, one a line
// and then "--", and goes on with `run`.
inline std::string logging_body(const fs::path& log, std::string_view run) {
  return "printf '%s\\n' \"$@\" -- >> '" + log.string() + "'\n" + std::string(run);
}

// The calls that logging_body wrote, each its argument list.
inline std::vector<std::vector<std::string>> logged_calls(const fs::path& log) {
  std::vector<std::vector<std::string>> calls(1);
  std::istringstream in(fs::exists(log) ? test_support::read_text(log) : std::string());
  for (std::string line; std::getline(in, line);) {
    if (line == "--") {
      calls.emplace_back();
    } else {
      calls.back().push_back(line);
    }
  }
  calls.pop_back();
  return calls;
}

// A temporary home whose ffmpeg is only the one a test names.
class MediaHome : public ::testing::Test {
 protected:
  MediaHome() {
    fs::create_directories(root() / "empty-bin");
    home_.set("PATH", (root() / "empty-bin").string());
    home_.set("PLOVARIX_FFMPEG_PATH", std::nullopt);
  }

  const fs::path& root() const { return home_.root(); }
  fs::path documents() const { return home_.documents(); }
  os::SystemEnv& env() { return home_.env(); }
  test_support::TempHome& home() { return home_; }
  native_runtime::dependencies::FfmpegLocator& locator() { return locator_; }

  void use_ffmpeg(const fs::path& program) {
    home_.set("PLOVARIX_FFMPEG_PATH", program.string());
    locator_.reset_cache();
  }
  void use_real_ffmpeg() { use_ffmpeg(kRealFfmpeg); }
  // A script in the test's home used as ffmpeg; its path.
  fs::path use_fake_ffmpeg(std::string_view body, std::string_view name = "ffmpeg") {
    const fs::path path = root() / "fake" / name;
    write_executable(path, fake_ffmpeg(body));
    use_ffmpeg(path);
    return path;
  }

  test_support::TempHome home_{"media"};
  native_runtime::dependencies::FfmpegLocator locator_{
      home_.env(),
      {.system_candidates = [] { return std::optional(std::vector<native_runtime::dependencies::Candidate>{}); }}};
};

}  // namespace media_test
