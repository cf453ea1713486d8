#include "support/gui_process.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/display.h"

namespace test_support {
namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace

std::optional<std::string> Finished::line_after(const std::string& prefix) const {
  for (const auto& line : lines) {
    if (line == prefix) return std::string();
    if (line.starts_with(prefix + " ")) return line.substr(prefix.size() + 1);
  }
  return std::nullopt;
}

std::vector<std::string> Finished::glib_complaints() const {
  std::vector<std::string> out;
  std::istringstream in(errors);
  for (std::string line; std::getline(in, line);) {
    if (line.find("-CRITICAL **") != std::string::npos || line.find("-WARNING **") != std::string::npos)
      out.push_back(line);
  }
  return out;
}

base::Result<os::Child> hold_key_grab(const std::filesystem::path& grab_client, const Environment& display_env,
                                      std::vector<std::string> key_and_modifiers) {
  os::SpawnOptions grab;
  grab.program = grab_client;
  grab.args = std::move(key_and_modifiers);
  grab.env_set = display_env;
  grab.stdin_mode = os::Stdio::Pipe;
  grab.stdout_mode = os::Stdio::Pipe;
  auto holder = os::spawn(grab);
  if (!holder) return base::fail(holder.error());
  auto line = read_line(holder->stdout_fd(), 10000);
  if (!line) return base::fail("the grab client said nothing: " + line.error());
  if (*line != "GRABBED") return base::fail("the grab client said " + *line);
  return std::move(*holder);
}

base::Result<Finished> run_program(const std::filesystem::path& program, std::vector<std::string> args,
                                   const Environment& env, std::chrono::milliseconds timeout) {
  os::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.env_set = env;
  auto out = os::run_with_deadline(options, timeout);
  if (!out) return base::fail(out.error());
  Finished finished;
  finished.status = out->status;
  finished.timed_out = out->timed_out;
  finished.lines = split_lines(out->stdout_bytes);
  finished.errors = out->stderr_bytes;
  return finished;
}

// Drains the program's standard error on a thread of its own until the end
// of the stream, or until asked to stop and nothing more comes.
struct Running::ErrorReader {
  std::mutex mutex;
  std::string text;
  std::atomic<bool> stop = false;
  std::thread thread;

  explicit ErrorReader(int fd) {
    thread = std::thread([this, fd] {
      char buffer[4096];
      while (true) {
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, 50);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
          if (stop) return;
          continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::lock_guard lock(mutex);
        text.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  std::string finish() {
    stop = true;
    if (thread.joinable()) thread.join();
    std::lock_guard lock(mutex);
    return text;
  }
  ~ErrorReader() { finish(); }
};

Running::~Running() = default;

base::Result<Running> Running::start(const std::filesystem::path& program, std::vector<std::string> args,
                                     const Environment& env, bool with_input, bool capture_errors) {
  os::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.env_set = env;
  options.stdout_mode = os::Stdio::Pipe;
  if (with_input) options.stdin_mode = os::Stdio::Pipe;
  if (capture_errors) options.stderr_mode = os::Stdio::Pipe;
  auto child = os::spawn(options);
  if (!child) return base::fail(child.error());
  Running running;
  running.child_ = std::move(*child);
  if (capture_errors) running.errors_ = std::make_shared<ErrorReader>(running.child_.stderr_fd());
  return running;
}

std::optional<std::string> Running::wait_for_line(const std::string& prefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    auto line = read_line(child_.stdout_fd(), static_cast<int>(left));
    if (!line) return std::nullopt;
    lines_.push_back(*line);
    if (*line == prefix) return std::string();
    if (line->starts_with(prefix + " ")) return line->substr(prefix.size() + 1);
  }
}

bool Running::alive() {
  auto state = child_.try_wait();
  return state && !state->has_value();
}

Finished Running::finish(std::chrono::milliseconds timeout) {
  Finished out;
  auto ended = child_.wait_for(timeout);
  if (!ended || !ended->has_value()) {
    out.timed_out = true;
    os::kill_child_process(child_);
  }
  out.status = child_.status();
  // Helpers of the program may hold the pipe a little longer: read with a deadline.
  while (child_.stdout_fd() >= 0) {
    auto line = read_line(child_.stdout_fd(), 2000);
    if (!line) break;
    lines_.push_back(std::move(*line));
  }
  out.lines = std::move(lines_);
  if (errors_) out.errors = errors_->finish();
  return out;
}

}  // namespace test_support
