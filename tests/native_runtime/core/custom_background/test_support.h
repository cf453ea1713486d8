/*
 * Gives background tests an isolated home, a recording host and ways to supply ffmpeg. HomeTest
 * points PATH at an empty folder and clears the ffmpeg variable, so a test starts without one
 * until it calls use_ffmpeg or use_fake_ffmpeg. Events sent through RecordingHost are stored under
 * a mutex and read back as copies, parsed or raw. make_clip does not go through the fixture's
 * locator, so it can produce media while the test itself uses a fake ffmpeg.
 */
#pragma once
// A temporary home per test (its Env, ffmpeg found only where the test says),
// a host that records the events it is asked to send, and small file helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "native_runtime/core/custom_background/background_folder.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "os/process.h"
#include "payload/json.h"
#include "support/ffmpeg_tools.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace background_test {

namespace fs = std::filesystem;
using payload::Json;

inline std::string read_file(const fs::path& path) { return test_support::read_text(path); }

inline void write_file(const fs::path& path, std::string_view text) { test_support::write_text(path, text); }

inline void write_executable(const fs::path& path, std::string_view text) {
  write_file(path, text);
  ::chmod(path.c_str(), 0755);
}

// An ffmpeg stand-in: answers "-version" like ffmpeg, runs `body` otherwise.
inline std::string fake_ffmpeg(std::string_view body) {
  // The script ends with the status of its last command, so a body of "exit 1" plays an ffmpeg
  // that passes the version check and then fails.
  return "#!/bin/sh\nif [ \"$1\" = -version ]; then echo 'ffmpeg version 6.0-fake'; exit 0; fi\n" + std::string(body) +
         "\n";
}

inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code overload a missing folder yields an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(dir, error)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct RecordedEvent {
  std::string name;
  Json payload;
};

// Records events; the application data folder is a folder of the test's home.
class RecordingHost {
 public:
  explicit RecordingHost(fs::path app_data) : app_data_(std::move(app_data)) {}

  // Both callbacks capture this, so the recorder must outlive the returned host and everything
  // that keeps a copy of it.
  native_runtime::core::custom_background::BackgroundHost host() {
    return {[this]() -> base::Result<fs::path> { return app_data_; },
            [this](std::string_view event, std::string_view payload_json) -> base::Status {
              std::lock_guard lock(mutex_);
              // Both lists grow under the same lock, so the same index in events_ and raw_ means
              // the same event.
              events_.push_back({std::string(event), Json::parse(payload_json)});
              raw_.emplace_back(payload_json);
              return {};
            }};
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> raw() const {
    std::lock_guard lock(mutex_);
    return raw_;
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    // Reads through events(), which takes the lock itself; locking mutex_ here too would deadlock,
    // as std::mutex is not recursive. Each recorded event must have a string "phase".
    for (const auto& e : events()) out.push_back(e.payload.at("phase").get<std::string>());
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    raw_.clear();
  }
  fs::path folder() const { return app_data_ / "custom-background"; }

 private:
  fs::path app_data_;
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> raw_;
};

class HomeTest : public ::testing::Test {
 protected:
  HomeTest() {
    for (const char* dir : {"empty-bin", "app", "src"}) fs::create_directories(root_ / dir);
    env_.set_variable("PATH", (root_ / "empty-bin").string());
    env_.set_variable("PLOVARIX_FFMPEG_PATH", std::nullopt);
    recorder_ = std::make_unique<RecordingHost>(root_ / "app");
  }

  void use_ffmpeg(const fs::path& executable) {
    env_.set_variable("PLOVARIX_FFMPEG_PATH", executable.string());
    // Must follow the variable change, so that a lookup made earlier is not answered from the
    // cache.
    ffmpeg_.reset_cache();
  }
  // A script in the test's home used as ffmpeg.
  fs::path use_fake_ffmpeg(std::string_view body) {
    const fs::path path = root_ / "fake" / "ffmpeg";
    fs::create_directories(path.parent_path());
    write_executable(path, fake_ffmpeg(body));
    use_ffmpeg(path);
    return path;
  }

  const fs::path& root() const { return root_; }
  fs::path src(const std::string& name) const { return root_ / "src" / name; }

  // Declaration order matters: env_ and root_ are taken from home_, and ffmpeg_ is built from
  // env_.
  test_support::TempHome home_{"background-test"};
  os::SystemEnv& env_ = home_.env();
  fs::path root_ = home_.root();
  // The fixed system rows are empty: only the test's own ffmpeg is found.
  native_runtime::dependencies::FfmpegLocator ffmpeg_{
      env_, {.system_candidates = [] { return std::optional(std::vector<native_runtime::dependencies::Candidate>{}); }}};
  std::unique_ptr<RecordingHost> recorder_;
};

// A short clip made by the real ffmpeg from its test sources.
inline void make_clip(const fs::path& out, const std::string& seconds, bool with_audio = true,
                      const std::string& rate = "10") {
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                   "-f", "lavfi", "-i", "testsrc=size=64x48:rate=" + rate + ":duration=" + seconds};
  if (with_audio) {
    for (const char* a : {"-f", "lavfi", "-i"}) args.emplace_back(a);
    args.push_back("sine=frequency=440:duration=" + seconds);
  }
  // ffmpeg applies options to the next file named, so the codecs must come after the inputs and
  // before the output path.
  for (const char* a : {"-c:v", "mpeg4"}) args.emplace_back(a);
  if (with_audio) {
    for (const char* a : {"-c:a", "aac"}) args.emplace_back(a);
  }
  args.push_back(out.string());
  const std::string failure = test_support::run_real_ffmpeg(std::move(args));
  // A fatal assertion only leaves this helper; the calling test goes on unless it checks for the
  // failure itself.
  ASSERT_TRUE(failure.empty()) << failure;
}

using test_support::ffprobe;

}  // namespace background_test
