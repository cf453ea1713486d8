#pragma once
// Fixtures of the live recognition suites: the stub whisper and ggml
// libraries the tests build (whisper_stub/), the script they follow, the
// real libraries of the build, and what this process has mapped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "payload/json.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace live_test {

namespace fs = std::filesystem;

inline const fs::path kStubs = fs::path(PLOVARIX_BINARY_DIR) / "whisper-stub";
inline const fs::path kStubLibrary = kStubs / "full" / "libwhisper.so.1";
inline const fs::path kNoInitStateLibrary = kStubs / "no-init-state" / "libwhisper.so.1";
inline const fs::path kRealLibrary = fs::path(PLOVARIX_BINARY_DIR) / "resources/whisper/Release/libwhisper.so.1";
inline const fs::path kTestModel = WHISPER_TEST_MODEL;

// The one script file of this process, named before any thread runs.
inline const fs::path& stub_script_path() {
  static const fs::path path = [] {
    fs::path chosen = fs::temp_directory_path() / ("plovarix-whisper-stub-" + std::to_string(::getpid()) + ".txt");
    ::setenv("PLOVARIX_WHISPER_STUB_SCRIPT", chosen.c_str(), 1);
    return chosen;
  }();
  return path;
}
inline const bool kScriptNamed = !stub_script_path().empty();

// The real library's OpenMP workers spin while they wait for one another;
// on a machine running many suites at once a spinning worker waits for
// peers that are not scheduled, and a chunk takes seconds instead of a
// fraction of one. Set before the library is first loaded.
inline const bool kPassiveWorkers = ::setenv("OMP_WAIT_POLICY", "passive", 0) == 0;

// The stub's script, with its record folder.
class StubScript {
 public:
  StubScript() { write(""); }
  ~StubScript() { fs::remove(stub_script_path()); }

  // Instructions (see stub_script.h); the record line is added.
  void write(const std::string& lines) {
    test_support::write_text(stub_script_path(), lines + "\nrecord " + dir_.path().string() + "\n");
  }
  const fs::path& dir() const { return dir_.path(); }
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream file(dir_.path() / "calls.txt");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  payload::Json full_params() const {
    return payload::Json::parse(test_support::read_text(dir_.path() / "full.json"));
  }
  payload::Json context_params() const {
    return payload::Json::parse(test_support::read_text(dir_.path() / "context.json"));
  }

 private:
  test_support::TempDir dir_{"whisper-stub-record"};
};

// Whether this process has any file below `folder` mapped.
inline bool mapped_below(const fs::path& folder) {
  return test_support::read_text("/proc/self/maps").find(folder.string() + "/") != std::string::npos;
}

inline std::vector<std::int16_t> sine(std::size_t count, double amplitude = 8000.0) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<std::int16_t>(amplitude * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
  }
  return samples;
}

}  // namespace live_test
