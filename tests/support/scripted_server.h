#pragma once
// A scripted test server in a child process (the Python fixtures): started
// with pipes on its standard streams, it prints "port <n>" once it listens
// and answers each JSON line it reads with one JSON line. It ends when its
// input closes, which the destructor does.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/process.h"

namespace test_support {

class ScriptedServer {
 public:
  // `what` names the server in failures.
  ScriptedServer(std::string what, std::vector<std::string> args) : what_(std::move(what)) {
    os::SpawnOptions options;
    options.program = "/usr/bin/python3";
    options.args = std::move(args);
    options.stdin_mode = os::Stdio::Pipe;
    options.stdout_mode = os::Stdio::Pipe;
    options.stderr_mode = os::Stdio::Inherit;
    auto child = os::spawn(options);
    if (!child) throw std::runtime_error("cannot start the " + what_ + ": " + child.error());
    child_ = std::move(*child);
    const std::string first = read_line();
    if (!first.starts_with("port ")) throw std::runtime_error("unexpected " + what_ + " greeting: " + first);
    port_ = std::stoi(first.substr(5));
  }
  ~ScriptedServer() {
    child_.close_stdin();
    if (!child_.wait_for(std::chrono::milliseconds(2000)).value_or(std::nullopt)) os::kill_process_tree_and_reap(child_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }

  nlohmann::json command(const nlohmann::json& message) {
    if (!child_.write_stdin(message.dump() + "\n")) throw std::runtime_error(what_ + " input closed");
    return nlohmann::json::parse(read_line());
  }

 private:
  std::string read_line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      const auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error(what_ + " did not answer");
      pollfd entry{child_.stdout_fd(), POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(child_.stdout_fd(), chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error(what_ + " output ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::string what_;
  os::Child child_;
  int port_ = 0;
  std::string buffer_;
};

}  // namespace test_support
