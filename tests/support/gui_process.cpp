/*
 * Runs GUI programs as child processes and reads the line protocol they print on standard output.
 * `run_program` runs one to its end and returns a `Finished` to query; `Running::start` leaves it
 * going, and `ready`, `result` and `done` then read forward through `next_protocol_line`. Each
 * line read from a `Running` is used up from the pipe but kept in `lines_`, which `finish` moves
 * into the `Finished`, so `finish` comes last. Standard error is collected meanwhile by a detached
 * thread into a shared `ErrorSink`.
 */
#include "support/gui_process.h"

#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/display.h"
#include "support/driver_line.h"

namespace test_support {
namespace {

// A closing line end adds no empty entry, but blank lines inside are kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The text after "<word> " (or nothing after a bare "<word>"); none when the
// line is not one of `word`.
std::optional<std::string> after_word(const std::string& line, std::string_view word) {
  if (line == word) return std::string();
  // The size test keeps the index in range, and the space test keeps a longer word that merely
  // begins with `word` from matching.
  if (line.size() > word.size() && line.starts_with(word) && line[word.size()] == ' ')
    return line.substr(word.size() + 1);
  return std::nullopt;
}

// Peels off the result word and then the name, so for the name "size" a result line ending in
// "size 10 20" gives "10 20".
std::optional<std::string> result_text(const std::string& line, const std::string& name) {
  auto rest = after_word(line, driver_line::kResult);
  return rest ? after_word(*rest, name) : std::nullopt;
}

std::string last_lines(const std::vector<std::string>& lines) {
  std::string out;
  // Starts at most 20 lines from the end: with 25 lines it begins at index 5. The size is compared
  // first because the unsigned subtraction would wrap for shorter lists.
  for (std::size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i) out += "\n  " + lines[i];
  return out.empty() ? " (none)" : out;
}

}  // namespace

// Read until the end of the pipe, so a chatty program never blocks on it.
struct Running::ErrorSink {
  std::mutex mutex;
  std::condition_variable ended_signal;
  std::string text;
  bool ended = false;

  // Takes the shared pointer by value: the thread is detached and may outlast the `Running` that
  // started it, so it needs its own share of the sink.
  static void drain(std::shared_ptr<ErrorSink> sink, os::UniqueFd fd) {
    char buffer[4096];
    while (true) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      // An interrupted read is tried again; any other error ends the loop just as the end of the
      // pipe does.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      // The lock is held only for the append, not for the blocking read, so `collect` can fetch
      // partial text while the pipe is still open.
      std::lock_guard lock(sink->mutex);
      sink->text.append(buffer, static_cast<std::size_t>(got));
    }
    std::lock_guard lock(sink->mutex);
    sink->ended = true;
    sink->ended_signal.notify_all();
  }
  // What came so far, after waiting up to `limit` for the pipe to end.
  std::string collect(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // The predicate makes this return at once when the pipe ended before the call. After a
    // timeout, the text so far is returned.
    ended_signal.wait_for(lock, limit, [this] { return ended; });
    return text;
  }
};

// Gives the first result of that name; `results` gives all of them in the order printed.
std::optional<std::string> Finished::result(const std::string& name) const {
  for (const auto& line : lines) {
    if (auto text = result_text(line, name)) return text;
  }
  return std::nullopt;
}

std::vector<std::string> Finished::results(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (auto text = result_text(line, name)) out.push_back(std::move(*text));
  }
  return out;
}

// An empty string means the done line came without a status, while none means it never came.
std::optional<std::string> Finished::done() const {
  for (const auto& line : lines) {
    if (auto status = after_word(line, driver_line::kDone)) return status;
  }
  return std::nullopt;
}

// Looks at raw lines, outside the protocol too. The prefix must be the whole line or be followed
// by a space.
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
    // WebKit's helper processes ("(WebKitWebProcess:123): ...") share the
    // program's standard error; their complaints are not the program's.
    if (line.starts_with("(WebKit")) continue;
    // GTK asks the desktop portal for an idle monitor; a portal whose backends
    // lack that interface (wlroots desktops, a bare test bus) makes GTK warn.
    // That is the desktop's gap, not the program's.
    if (line.find("Creating a portal monitor failed") != std::string::npos) continue;
    // Keeps only lines that carry GLib's level marker, such as "Gtk-WARNING **"; further lines of
    // the same message are left out.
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
  // Waits up to 10 seconds for the client's word, so the caller goes on only after the grab is
  // reported. Any line other than the expected one is returned as the error.
  auto line = read_line(holder->stdout_fd(), 10000);
  if (!line) return base::fail("the grab client said nothing: " + line.error());
  if (*line != std::string(driver_line::kReady) + " grabbed") return base::fail("the grab client said " + *line);
  return std::move(*holder);
}

// A timeout or a bad exit status is not an error here: both come back inside `Finished`. The
// result fails only when the run itself gives no outcome.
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

base::Result<Running> Running::start(const std::filesystem::path& program, std::vector<std::string> args,
                                     const Environment& env, bool with_input, const std::vector<std::string>& removed) {
  os::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.env_set = env;
  options.env_remove = removed;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  if (with_input) options.stdin_mode = os::Stdio::Pipe;
  auto child = os::spawn(options);
  if (!child) return base::fail(child.error());
  Running running;
  running.child_ = std::move(*child);
  running.errors_ = std::make_shared<ErrorSink>();
  // The thread takes over the error pipe, and `errors_` remains the way for `finish` to reach the
  // text.
  std::thread(ErrorSink::drain, running.errors_, running.child_.take_stderr()).detach();
  return running;
}

// Reads on until a line with `word` (and `name`, for a result) comes. Results may arrive in
// another order than they are asked for: while "b" is awaited, a result "a" goes to `pending_`,
// where a later call for "a" finds it without reading.
base::Result<std::string> Running::next_protocol_line(std::string_view word, const std::string& name,
                                                      std::chrono::milliseconds timeout) {
  const bool want_result = word == driver_line::kResult;
  if (want_result) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (auto text = result_text(*it, name)) {
        pending_.erase(it);
        return std::move(*text);
      }
    }
  }
  const std::string wanted = std::string(word) + (want_result ? " " + name : "");
  // One deadline covers all lines, so a program that keeps logging cannot stretch the wait: with
  // 5000 ms and a line after 2000, the next read gets about 3000.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // The count is cut to whole milliseconds, so less than one left counts as over. A timeout of 0
    // can still be met from `pending_`.
    if (left <= 0) return base::fail("no " + wanted + " within " + std::to_string(timeout.count()) + " ms; it said:" +
                                     last_lines(lines_));
    auto line = read_line(child_.stdout_fd(), static_cast<int>(left));
    if (!line) return base::fail("no " + wanted + " (" + line.error() + "); it said:" + last_lines(lines_));
    // Stored before it is judged, so error messages and `finish` include lines that were passed
    // over.
    lines_.push_back(*line);
    if (want_result) {
      if (auto text = result_text(*line, name)) return std::move(*text);
      if (after_word(*line, driver_line::kResult)) {
        pending_.push_back(*line);
        continue;
      }
    }
    if (auto text = after_word(*line, word)) return std::move(*text);
    // Lines outside the protocol (a program's log) are passed over.
    const bool protocol = after_word(*line, driver_line::kReady) || after_word(*line, driver_line::kResult) ||
                          after_word(*line, driver_line::kDone);
    // Results are skipped while waiting for done; they stay in `lines_` but not in `pending_`.
    // Other protocol lines out of turn, such as done while a result is awaited, fail at once
    // instead of running into the timeout.
    if (!protocol || (after_word(*line, driver_line::kResult) && word == driver_line::kDone)) continue;
    return base::fail("waiting for " + wanted + ", it said \"" + *line + "\"; before:" +
                      last_lines({lines_.begin(), lines_.end() - 1}));
  }
}

base::Result<std::string> Running::ready(std::chrono::milliseconds timeout) {
  return next_protocol_line(driver_line::kReady, {}, timeout);
}

base::Result<std::string> Running::result(const std::string& name, std::chrono::milliseconds timeout) {
  return next_protocol_line(driver_line::kResult, name, timeout);
}

base::Result<std::string> Running::done(std::chrono::milliseconds timeout) {
  return next_protocol_line(driver_line::kDone, {}, timeout);
}

// Looks only at lines not read yet and applies no protocol rules. Results it passes over do not go
// to `pending_`, so a later `result` will not find them, though `finish` still returns them.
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

// True only when the check worked and there is no exit status yet; a failed check counts as not
// alive.
bool Running::alive() {
  auto state = child_.try_wait();
  return state && !state->has_value();
}

Finished Running::finish(std::chrono::milliseconds timeout) {
  Finished out;
  auto ended = child_.wait_for(timeout);
  // A failed wait is treated like a timeout: the program is killed and `timed_out` is set, so the
  // status read below belongs to a child that was waited for or killed.
  if (!ended || !ended->has_value()) {
    out.timed_out = true;
    os::kill_child_process(child_);
  }
  out.status = child_.status();
  // Helpers of the program may hold the pipe a little longer: read with a deadline.
  while (child_.stdout_fd() >= 0) {
    // The 2000 ms apply to each line, not to the whole loop, which stops at the first read that
    // gives no line.
    auto line = read_line(child_.stdout_fd(), 2000);
    if (!line) break;
    lines_.push_back(std::move(*line));
  }
  out.lines = std::move(lines_);
  // Waits up to 2 seconds for the error pipe to end, then takes what has arrived.
  if (errors_) out.errors = errors_->collect(std::chrono::seconds(2));
  return out;
}

}  // namespace test_support
