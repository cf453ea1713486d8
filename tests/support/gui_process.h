#pragma once
// GUI programs under test, started with a display's environment and read
// line by line.
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "os/process.h"

namespace test_support {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct Finished {
  std::optional<os::ExitStatus> status;
  bool timed_out = false;
  std::vector<std::string> lines;  // standard output
  std::string errors;              // standard error
  // The text after "<prefix> " on the first line that starts with it.
  std::optional<std::string> line_after(const std::string& prefix) const;
  // The GLib CRITICAL and WARNING lines of standard error ("Domain-CRITICAL **"),
  // without those of WebKit's helper processes.
  std::vector<std::string> glib_complaints() const;
  // The driver protocol (support/driver_line.h): the text of the first
  // "RESULT <name>" line, of all of them, and the status on the DONE line.
  std::optional<std::string> result(const std::string& name) const;
  std::vector<std::string> results(const std::string& name) const;
  std::optional<std::string> done() const;
};

// Runs to completion (killed after `timeout`).
base::Result<Finished> run_program(const std::filesystem::path& program, std::vector<std::string> args,
                                   const Environment& env, std::chrono::milliseconds timeout);

// Starts the key-grab client (another X client holding a key with its
// modifiers, e.g. {"F7", "alt"}) and waits until it reports the grab.
base::Result<os::Child> hold_key_grab(const std::filesystem::path& grab_client, const Environment& display_env,
                                      std::vector<std::string> key_and_modifiers);

// A program that runs while the test acts on it.
class Running {
 public:
  // `removed`: variables of this process the program does not inherit.
  static base::Result<Running> start(const std::filesystem::path& program, std::vector<std::string> args,
                                     const Environment& env, bool with_input = false,
                                     const std::vector<std::string>& removed = {});
  // Writes to the program's standard input (started `with_input`).
  base::Status write(std::string_view text) { return child_.write_stdin(text); }
  // Ends the program's standard input (a driver reading commands then ends).
  void close_input() { child_.close_stdin(); }
  // Reads lines until one starts with `prefix`; returns the text after it.
  std::optional<std::string> wait_for_line(const std::string& prefix, std::chrono::milliseconds timeout);
  // The driver protocol (support/driver_line.h), read in order: READY's text,
  // the next "RESULT <name>" (RESULT lines of other names are kept for their
  // own call) and DONE's status; other lines (a log) are passed over. Fails
  // with the lines seen on a timeout, the end of the output, or a protocol
  // line out of place (DONE before READY or the RESULT asked for, READY twice).
  base::Result<std::string> ready(std::chrono::milliseconds timeout);
  base::Result<std::string> result(const std::string& name, std::chrono::milliseconds timeout);
  base::Result<std::string> done(std::chrono::milliseconds timeout);
  bool alive();
  int pid() const { return child_.pid(); }
  // Waits for the end (killing it after `timeout`) and reads what is left,
  // standard error included.
  Finished finish(std::chrono::milliseconds timeout);

  struct ErrorSink;

 private:
  base::Result<std::string> next_protocol_line(std::string_view word, const std::string& name,
                                               std::chrono::milliseconds timeout);
  os::Child child_;
  std::vector<std::string> lines_;
  std::deque<std::string> pending_;  // RESULT lines read before they were asked for
  std::shared_ptr<ErrorSink> errors_;  // standard error, drained on a thread of its own
};

}  // namespace test_support
