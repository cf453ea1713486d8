#pragma once
// Child processes started from argument arrays (never through a shell), each in
// a new session and process group without a controlling terminal, killed when
// this process dies, and held through a pidfd so signals never reach a reused
// process id.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "os/fd.h"

namespace os {

enum class Stdio { Null, Inherit, Pipe };

// One setrlimit applied in the child before exec (resource is RLIMIT_*).
struct ResourceLimit {
  int resource = 0;
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

struct SpawnOptions {
  // A program without a slash is looked up in PATH (the child's PATH when the
  // options change it); with a slash it is used as given.
  std::filesystem::path program;
  std::vector<std::string> args;  // after argv[0], which is `program`
  std::optional<std::filesystem::path> working_dir;
  std::vector<std::pair<std::string, std::string>> env_set;  // added or replaced
  std::vector<std::string> env_remove;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Null;
  Stdio stderr_mode = Stdio::Null;
  bool stderr_to_stdout = false;  // stderr goes wherever stdout goes
  // A descriptor of this process that the child gets as its descriptor 3
  // (-1: none); everything else above 2 stays closed.
  int descriptor_3 = -1;
  // The child keeps running when this process (or the spawning thread) ends;
  // only for programs that must finish on their own, such as an elevated
  // installer.
  bool outlive_parent = false;
  std::vector<ResourceLimit> limits;
  // Added to the child's nice value before exec (10: well below normal).
  int nice_increment = 0;
};

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it
  bool success() const { return code == 0; }
};

// A started child. Move-only; dropping one that was never reaped kills the
// child (alone) and reaps it, so neither zombies nor orphans are left behind.
// kill() and kill_process_tree(pid()) may run on another thread while one
// thread waits; everything else belongs to one thread at a time.
class Child {
 public:
  Child() = default;
  Child(Child&&) noexcept = default;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  int pid() const { return pid_; }
  int pidfd() const { return pidfd_.get(); }
  bool valid() const { return pidfd_.valid(); }

  // Parent ends of the piped standard streams (-1 when not piped or closed).
  int stdin_fd() const { return stdin_.get(); }
  int stdout_fd() const { return stdout_.get(); }
  int stderr_fd() const { return stderr_.get(); }
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }
  void close_stdin() { stdin_.reset(); }
  void close_stdout() { stdout_.reset(); }
  void close_stderr() { stderr_.reset(); }

  // Writes to the child's standard input (secrets travel this way, never in
  // arguments); fails when stdin is not piped or the child closed it.
  base::Status write_stdin(std::string_view data);

  // Waits for the child to end and reaps it; later calls repeat the status.
  base::Result<ExitStatus> wait();
  // The status if the child has ended (reaping it), nothing while it runs.
  base::Result<std::optional<ExitStatus>> try_wait();
  // Like wait() but gives up after `timeout`, returning nothing.
  base::Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
  // Waits up to `timeout` for the child to end without reaping it, so its id
  // and group stay safe to signal; true once it has ended.
  bool await_exit(std::chrono::milliseconds timeout);
  // The status once reaped.
  std::optional<ExitStatus> status() const { return status_; }
  bool reaped() const { return status_.has_value(); }

  // SIGKILL through the pidfd; an ended child is not an error.
  base::Status kill();
  // Lets the child run on unwatched: closes this side's descriptors without
  // signalling or reaping it. Only for a child spawned with outlive_parent.
  void leave_running();
  // Any signal through the pidfd; an ended child is not an error.
  base::Status send_signal(int signal);

 private:
  friend base::Result<Child> spawn(const SpawnOptions& options);
  int pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::optional<ExitStatus> status_;
};

// Starts a program. Exec failures (missing program, no permission, bad working
// folder) come back as the system's error text.
base::Result<Child> spawn(const SpawnOptions& options);

// Ends the child and every process below it (waiting up to 2 s for them to go),
// then closes its stdin and reaps it. Never fails; returns at once for a child
// that already ended and left nothing behind.
void kill_process_tree_and_reap(Child& child);

// Ends the child's whole process group (the child too, if it still runs, and
// what it started and left behind in the group), then reaps the child. The
// group cannot belong to anyone else while the child is unreaped. The
// child's status, or the wait's error.
base::Result<ExitStatus> reap_with_process_group(Child& child);

// Ends the child alone (processes it started keep running), closes its stdin
// and reaps it. Never fails.
void kill_child_process(Child& child);

// Ends the process tree under `pid`, which must be a child of this process
// that has not been reaped (anything else is left alone, so a stale or reused
// id hits nothing). 0 does nothing. Does not reap: the owner of the child
// waits for it. Callable while another thread waits on the same child.
void kill_process_tree(std::uint32_t pid);

// Caps this process's address space at what it maps now plus `bytes` (soft
// and hard limit, so it cannot be raised again): later allocations beyond
// that fail. A program cannot be started under a plain limit smaller than its
// own libraries, which is why it limits itself once it is running. A lower
// limit already in place is kept. The system's text when the limit cannot be
// read or set.
base::Status limit_address_space_growth(std::uint64_t bytes);
// The address space this process maps now, in bytes.
base::Result<std::uint64_t> mapped_address_space();

struct RunOutput {
  std::optional<ExitStatus> status;  // none only if reaping failed
  bool timed_out = false;            // the deadline passed and the tree was killed
  bool input_complete = true;        // every byte of the input reached the child
  std::string stdout_bytes;
  std::string stderr_bytes;  // empty with stderr_to_stdout
};

// What a caller of run_with_deadline watches or changes beyond the defaults.
struct RunHooks {
  // Called once the child has started, before its input is written, with
  // the child still unreaped (its id is safe to record and to end).
  std::function<void(const Child&)> started;
  // Standard output goes to the null device instead of being captured.
  bool discard_stdout = false;
};

// Runs a program to completion, feeding `input` to its stdin (stdin is then a
// pipe, closed after the input) and capturing stdout and stderr. When the
// child or anything holding its output open outlives `timeout`, the whole tree
// is killed and the output so far is returned with timed_out set. Errors only
// when the program cannot be started.
base::Result<RunOutput> run_with_deadline(SpawnOptions options, std::chrono::milliseconds timeout,
                                          std::string_view input = {});
base::Result<RunOutput> run_with_deadline(SpawnOptions options, std::chrono::milliseconds timeout,
                                          std::string_view input, const RunHooks& hooks);

}  // namespace os
