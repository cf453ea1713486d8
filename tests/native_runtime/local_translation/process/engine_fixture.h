#pragma once
// An engine folder made by the test: the stand-in server copied in as
// mtranserver.exe, config/records.json and the two model folders, with the
// copy's digest as the pinned one; and what procfs tells of a process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "payload/json.h"
#include "platform/dependency_download/digest.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace translation_test {

namespace fs = std::filesystem;

inline const fs::path kStandIn = TRANSLATION_STAND_IN;

struct EngineFolder {
  explicit EngineFolder(const fs::path& folder) : path(folder) {
    fs::create_directories(folder / "config");
    fs::create_directories(folder / "models" / "en_zh-Hans");
    fs::create_directories(folder / "models" / "zh-Hans_en");
    test_support::write_text(folder / "config" / "records.json", "[]");
    fs::copy_file(kStandIn, folder / "mtranserver.exe");
    digest = *platform::dependency_download::sha256_file_hex(folder / "mtranserver.exe");
  }
  fs::path path;
  std::string digest;
};

// Running and not a zombie.
inline bool process_alive(int pid) {
  if (::kill(pid, 0) != 0) return false;
  const std::string stat = test_support::read_text(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

inline std::string command_line_of(int pid) {
  return test_support::read_text(fs::path("/proc") / std::to_string(pid) / "cmdline");
}

// Stand-in processes of this engine folder still running.
inline int running_stand_ins(const fs::path& engine) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    if (!error && exe == engine / "mtranserver.exe" && process_alive(std::stoi(name))) ++count;
  }
  return count;
}

}  // namespace translation_test
