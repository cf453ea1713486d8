#pragma once
// The build's ipc-probe program as a child with piped standard streams: one
// call line in, its answer line out, while the program keeps its state; its
// input closed, it ends as the program does at exit.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "os/process.h"
#include "support/display.h"

namespace test_support {

class ProbeProgram {
 public:
  static base::Result<ProbeProgram> start(std::vector<std::pair<std::string, std::string>> env_set,
                                          std::vector<std::string> env_remove = {}) {
    os::SpawnOptions options;
    options.program = std::string(PLOVARIX_BINARY_DIR) + "/ipc-probe";
    options.env_set = std::move(env_set);
    options.env_remove = std::move(env_remove);
    options.stdin_mode = os::Stdio::Pipe;
    options.stdout_mode = os::Stdio::Pipe;
    auto child = os::spawn(options);
    if (!child) return std::unexpected(child.error());
    return ProbeProgram(std::move(*child));
  }

  // The answer line of `command` called from `window` with `args_json`.
  std::string call(const std::string& window, const std::string& command, const std::string& args_json) {
    const std::string line =
        R"({"window":")" + window + R"(","command":")" + command + R"(","args":)" + args_json + "}\n";
    if (!child_.write_stdin(line)) return "not sent";
    auto answer = read_line(child_.stdout_fd(), 20000);
    return answer ? *answer : "no answer";
  }

  // Closes its input and waits for it to end; whether it ended with 0.
  bool finish() {
    child_.close_stdin();
    auto ended = child_.wait_for(std::chrono::seconds(30));
    return ended && *ended && (*ended)->success();
  }

 private:
  explicit ProbeProgram(os::Child child) : child_(std::move(child)) {}
  os::Child child_;
};

}  // namespace test_support
