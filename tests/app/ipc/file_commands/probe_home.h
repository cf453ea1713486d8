#pragma once
// Runs the ipc-probe program in a home of its own: HOME, the XDG folders,
// user-dirs.dirs and TMPDIR point into a fresh folder, and the program runs
// from a copy in root/bin, so its own folder is a known place too. Each run
// is a new process; the files it leaves are what later runs see.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "os/process.h"
#include "payload/json.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace probe_test {

namespace fs = std::filesystem;
using payload::Json;

using test_support::read_text;
using test_support::write_text;

// One input line: {"window":W,"command":C,"args":A}.
inline std::string call_line(std::string_view window, std::string_view command, const Json& args = Json::object()) {
  Json line = Json::object();
  line["window"] = window;
  line["command"] = command;
  line["args"] = args;
  return line.dump();
}
inline std::string call_line(std::string_view command, const Json& args = Json::object()) {
  return call_line("main", command, args);
}

// {"error":TEXT} as the probe writes it.
inline std::string error_line(std::string_view text) { return Json{{"error", text}}.dump(); }
inline std::string ok_line(const Json& value) { return Json{{"ok", value}}.dump(); }

class ProbeHome {
  // First, so that the folders below can be made from it.
  test_support::TempHome home_{"probe-test"};

 public:
  ProbeHome()
      : root(home_.root()),
        home(home_.home()),
        documents(home_.documents()),
        downloads(home_.downloads()),
        config(home_.config_home()),
        data(home_.data_home()),
        state(home_.state_home()),
        tmp(home_.tmp()),
        bin(root / "bin"),
        outside(home_.outside()),
        program(bin / "ipc-probe") {
    fs::create_directories(bin);
    const fs::path built = std::string(PLOVARIX_BINARY_DIR) + "/ipc-probe";
    std::error_code error;
    fs::create_hard_link(built, program, error);
    if (error) fs::copy_file(built, program, error);
    if (error) throw std::runtime_error("cannot place ipc-probe: " + error.message());
  }
  ProbeHome(const ProbeHome&) = delete;
  ProbeHome& operator=(const ProbeHome&) = delete;

  fs::path product_data() const { return data / "PlovArix"; }

  // The environment of every run; tests may add to it.
  std::vector<std::pair<std::string, std::string>> environment() const {
    auto env = extra_env;
    for (auto& variable : home_.environment()) env.push_back(std::move(variable));
    return env;
  }

  // The answer lines of one probe run over `lines`.
  std::vector<std::string> run(const std::vector<std::string>& lines, const fs::path& executable = {}) const {
    std::string input;
    for (const auto& line : lines) input += line + "\n";
    os::SpawnOptions options;
    options.program = executable.empty() ? program : executable;
    options.env_set = environment();
    options.working_dir = root;
    auto out = os::run_with_deadline(std::move(options), std::chrono::seconds(60), input);
    if (!out) {
      ADD_FAILURE() << "probe did not start: " << out.error();
      return {};
    }
    EXPECT_TRUE(out->status && out->status->success()) << out->stderr_bytes;
    std::vector<std::string> answers;
    std::istringstream in(out->stdout_bytes);
    for (std::string line; std::getline(in, line);) answers.push_back(line);
    return answers;
  }
  std::string run_one(const std::string& line) const {
    auto answers = run({line});
    return answers.empty() ? "<no answer>" : answers.back();
  }

  const fs::path root, home, documents, downloads, config, data, state, tmp, bin, outside, program;
  std::vector<std::pair<std::string, std::string>> extra_env;
};

}  // namespace probe_test
