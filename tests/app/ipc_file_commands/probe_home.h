#pragma once
// Runs the ipc-probe program in a home of its own: HOME, the XDG folders,
// user-dirs.dirs and TMPDIR point into a fresh folder, and the program runs
// from a copy in root/bin, so its own folder is a known place too. Each run
// is a new process; the files it leaves are what later runs see.
#include <stdlib.h>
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
 public:
  ProbeHome() {
    std::string pattern = "/tmp/plovarix-probe-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    char* real = ::realpath(pattern.c_str(), nullptr);
    root = real;
    std::free(real);
    home = root / "home";
    documents = home / "Documents";
    downloads = home / "Downloads";
    config = home / ".config";
    data = home / ".local/share";
    state = home / ".local/state";
    tmp = root / "tmp";
    bin = root / "bin";
    outside = root / "outside";
    for (const auto& dir : {documents, downloads, config, data, state, tmp, bin, outside}) fs::create_directories(dir);
    write_text(config / "user-dirs.dirs",
               "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    program = bin / "ipc-probe";
    const fs::path built = PLOVARIX_BINARY_DIR "/ipc-probe";
    std::error_code error;
    fs::create_hard_link(built, program, error);
    if (error) fs::copy_file(built, program, error);
    if (error) throw std::runtime_error("cannot place ipc-probe: " + error.message());
  }
  ~ProbeHome() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  ProbeHome(const ProbeHome&) = delete;
  ProbeHome& operator=(const ProbeHome&) = delete;

  fs::path product_data() const { return data / "PlovArix"; }

  // The environment of every run; tests may add to it.
  std::vector<std::pair<std::string, std::string>> environment() const {
    auto env = extra_env;
    env.emplace_back("HOME", home.string());
    env.emplace_back("XDG_CONFIG_HOME", config.string());
    env.emplace_back("XDG_DATA_HOME", data.string());
    env.emplace_back("XDG_STATE_HOME", state.string());
    env.emplace_back("XDG_CACHE_HOME", (home / ".cache").string());
    env.emplace_back("TMPDIR", tmp.string());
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

  fs::path root, home, documents, downloads, config, data, state, tmp, bin, outside, program;
  std::vector<std::pair<std::string, std::string>> extra_env;
};

}  // namespace probe_test
