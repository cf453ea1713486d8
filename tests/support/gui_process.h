#pragma once
// GUI programs under test, started with a display's environment and read
// line by line.
#include <chrono>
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
  // The GLib CRITICAL and WARNING lines of standard error ("Domain-CRITICAL **").
  std::vector<std::string> glib_complaints() const;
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
  // With `capture_errors` its standard error is kept (read as it comes, so a
  // talkative program never blocks) for Finished::errors; otherwise dropped.
  static base::Result<Running> start(const std::filesystem::path& program, std::vector<std::string> args,
                                     const Environment& env, bool with_input = false, bool capture_errors = false);
  Running(Running&&) noexcept = default;
  Running& operator=(Running&&) noexcept = default;
  ~Running();
  // Writes to the program's standard input (started `with_input`).
  base::Status write(std::string_view text) { return child_.write_stdin(text); }
  // Reads lines until one starts with `prefix`; returns the text after it.
  std::optional<std::string> wait_for_line(const std::string& prefix, std::chrono::milliseconds timeout);
  bool alive();
  int pid() const { return child_.pid(); }
  // Waits for the end (killing it after `timeout`) and reads what is left.
  Finished finish(std::chrono::milliseconds timeout);

 private:
  struct ErrorReader;
  Running() = default;
  os::Child child_;
  std::shared_ptr<ErrorReader> errors_;
  std::vector<std::string> lines_;
};

}  // namespace test_support
