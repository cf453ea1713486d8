/*
 * Starts the peer program as a child process and reads its piped standard output line by line
 * under a deadline, with a shared folder and a millisecond timer beside it.
 */
#pragma once
// The accelerator tests' processes (test_peer.cpp) and a folder every user
// may pass through, so a client under another uid reaches the socket.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os/process.h"
#include "support/temp_home.h"

namespace accelerator_test {

inline constexpr std::uint32_t kClientUid = 1000;

// Whole milliseconds, cut off rather than rounded: 200.9 ms counts as 200. The steady clock keeps
// wall clock changes out of the measured limits.
inline long long since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

class OpenFolder {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  test_support::TempDir dir_{"accelerator", test_support::TempDir::Entry::EveryUser};
};

class Peer {
 public:
  // `as_uid`: run under setpriv as that uid and gid, without groups.
  static Peer start(std::vector<std::string> args, std::optional<std::uint32_t> as_uid = std::nullopt) {
    os::SpawnOptions options;
    if (as_uid) {
      options.program = "setpriv";
      // The peer's path comes last, so the arguments appended below reach the peer and not
      // setpriv.
      options.args = {"--reuid=" + std::to_string(*as_uid), "--regid=" + std::to_string(*as_uid), "--clear-groups",
                      PLOVARIX_ACCELERATOR_PEER_EXE};
    } else {
      options.program = PLOVARIX_ACCELERATOR_PEER_EXE;
    }
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.stdout_mode = os::Stdio::Pipe;
    options.stderr_mode = os::Stdio::Inherit;
    Peer peer;
    // A failed spawn is not reported here; the Peer then keeps its default child.
    auto child = os::spawn(options);
    if (child) peer.child_ = std::move(*child);
    return peer;
  }

  os::Child& child() { return child_; }
  int pid() const { return child_.pid(); }

  // The next line of its output, none when nothing came within `timeout`.
  std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Looks in the buffer before the pipe, since one read may bring several lines. From "a\nb\n"
      // the first call returns "a" and the next returns "b" without reading.
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string text = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return text;
      }
      // Worked out anew on each round, so output that trickles in without a newline cannot stretch
      // the timeout.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || child_.stdout_fd() < 0) return std::nullopt;
      pollfd entry{child_.stdout_fd(), POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[512];
      const ssize_t n = ::read(child_.stdout_fd(), chunk, sizeof chunk);
      // At end of output an unfinished last line is not returned; it stays in the buffer.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  os::Child child_;
  std::string buffer_;
};

}  // namespace accelerator_test
