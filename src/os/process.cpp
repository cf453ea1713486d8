/*
 * Starts child processes, watches them through pidfds, and ends them alone or with everything they
 * started. spawn() prepares all memory and descriptors in a ChildPlan, has the one spawner thread
 * clone, and then reads a close-on-exec pipe that tells whether exec worked. The resulting Child
 * owns the pidfd and the parent's pipe ends, and caches the exit status, because a process can be
 * reaped only once. Signals to a process tree must come before that reaping, since an unreaped
 * child keeps its id from being reused. run_with_deadline() combines these into one call that
 * feeds input, collects output and ends the tree at the deadline.
 */
#include "os/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/sched.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/strings.h"

extern char** environ;

namespace os {

namespace {

// Debian 12's <sys/pidfd.h> lacks C++ linkage; call the system directly.
int pidfd_open(pid_t pid, unsigned flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); }
// Signals the process the descriptor refers to, even if its numeric id has since been given to
// another process; in that case the call fails with ESRCH.
int pidfd_send_signal(int pidfd, int signal, siginfo_t* info, unsigned flags) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, info, flags));
}

// ---- the spawner thread -------------------------------------------------
//
// The parent-death signal fires when the *thread* that created a child ends,
// and the blocking pool retires idle threads. Every child is therefore created
// on one thread that lives as long as the process.
class SpawnerThread {
 public:
  // Initialisation of a function-local static is thread-safe, so concurrent first callers get the
  // same thread.
  static SpawnerThread& instance() {
    static SpawnerThread* spawner = new SpawnerThread();  // never destroyed: its thread outlives statics
    return *spawner;
  }

  // Blocks until the job has run, which is why the queue may hold pointers to this stack frame and
  // the job may capture locals by reference. A job must not call run() itself: the only thread
  // that could serve it would be waiting.
  void run(const std::function<void()>& job) {
    Job entry{&job};
    std::unique_lock lock(mutex_);
    queue_.push_back(&entry);
    ready_.notify_one();
    done_.wait(lock, [&] { return entry.finished; });
  }

 private:
  struct Job {
    const std::function<void()>* fn;
    bool finished = false;
  };

  SpawnerThread() { std::thread([this] { loop(); }).detach(); }

  // Takes jobs in arrival order, one at a time. The lock is released while a job runs so that
  // other threads can queue theirs meanwhile.
  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*job->fn)();
      lock.lock();
      // Set under the lock, so the waiter cannot miss it. Once the lock is released the waiter may
      // return and its Job is gone, so job must not be used after this turn.
      job->finished = true;
      // All callers wait on the same condition variable and each checks its own flag, so waking
      // just one could wake the wrong one.
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable done_;
  std::deque<Job*> queue_;
};

// ---- what the child does between clone and exec ---------------------------
//
// Everything here is prepared by the parent; the child only makes system calls
// (no allocation, no locks), since other threads may have held locks at clone.
struct ChildPlan {
  // The pointers lead into storage owned by spawn(), which stays in place until the clone has
  // returned. The child then has its own copy of that memory.
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* const* candidates = nullptr;  // exec paths tried in order
  std::size_t candidate_count = 0;
  int stdin_src = -1;  // -1: inherit
  int stdout_src = -1;
  int stderr_src = -1;
  int descriptor_3_src = -1;  // -1: nothing placed at 3
  bool stderr_to_stdout = false;
  const char* working_dir = nullptr;
  const ResourceLimit* limits = nullptr;
  std::size_t limit_count = 0;
  int nice_increment = 0;
  bool outlive_parent = false;
  int error_pipe = -1;
  pid_t parent = 0;
};

// Sends errno as the raw bytes of an int; spawn() reads them back into an int and reports the
// error as its own. Exit code 127 is only seen by the reaping wait.
[[noreturn]] void child_fail(const ChildPlan& plan, int error) {
  const char* p = reinterpret_cast<const char*>(&error);
  std::size_t left = sizeof error;
  while (left > 0) {
    const ssize_t n = ::write(plan.error_pipe, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::_exit(127);
}

// A negative source leaves the inherited descriptor in place. dup2 does not copy the close-on-exec
// flag, so the placed descriptor survives exec although its source does not.
bool child_place_fd(int source, int target) {
  if (source < 0) return true;
  // Sources are all >= 3 (see raise_above_stdio), so no dup2 clobbers another.
  return ::dup2(source, target) >= 0;
}

// Runs in the new process and never returns: it either becomes the program or reports an errno
// through the error pipe. The order matters, with descriptors placed before the rest are marked
// for closing, and the working directory changed before the exec paths are tried.
[[noreturn]] void run_child(const ChildPlan& given) {
  ChildPlan plan = given;  // a copy on the stack: the error pipe may have to move off 3
  // New session: no controlling terminal, and the child leads its own group.
  if (::setsid() < 0) child_fail(plan, errno);
  if (!plan.outlive_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) child_fail(plan, errno);
    // The parent may have died before the line above took effect.
    if (::getppid() != plan.parent) ::_exit(127);
  }

  if (!child_place_fd(plan.stdin_src, 0)) child_fail(plan, errno);
  if (!child_place_fd(plan.stdout_src, 1)) child_fail(plan, errno);
  // Done after descriptor 1 is in place, so that 2 follows the child's new stdout and not the one
  // inherited from the parent.
  if (plan.stderr_to_stdout) {
    if (::dup2(1, 2) < 0) child_fail(plan, errno);
  } else if (!child_place_fd(plan.stderr_src, 2)) {
    child_fail(plan, errno);
  }
  const bool place_3 = plan.descriptor_3_src >= 0;
  if (place_3) {
    if (plan.error_pipe == 3) {
      // The lowest number allowed is 4, so the copy cannot land on 3 again, and it keeps
      // close-on-exec, which spawn() depends on to see that exec succeeded.
      const int moved = ::fcntl(3, F_DUPFD_CLOEXEC, 4);
      if (moved < 0) child_fail(plan, errno);
      plan.error_pipe = moved;
    }
    // dup2 of 3 onto itself does nothing and would leave close-on-exec set, so the flag is cleared
    // directly.
    if (plan.descriptor_3_src == 3) {
      if (::fcntl(3, F_SETFD, 0) < 0) child_fail(plan, errno);
    } else if (::dup2(plan.descriptor_3_src, 3) < 0) {
      child_fail(plan, errno);
    }
  }
  // Nothing else crosses exec; the error pipe stays usable until then.
  const unsigned first_closed = place_3 ? 4U : 3U;
  // Marks the descriptors instead of closing them, so the error pipe can still carry a failure
  // from the steps below. When the kernel cannot do this in one call, the loop sets the flag one
  // by one; the error pipe is skipped because it already has it.
  if (::syscall(SYS_close_range, first_closed, ~0U, CLOSE_RANGE_CLOEXEC) < 0) {
    for (int fd = static_cast<int>(first_closed); fd < 65536; ++fd) {
      if (fd != plan.error_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }

  for (std::size_t i = 0; i < plan.limit_count; ++i) {
    const rlimit value{static_cast<rlim_t>(plan.limits[i].soft), static_cast<rlim_t>(plan.limits[i].hard)};
    if (::setrlimit(static_cast<__rlimit_resource_t>(plan.limits[i].resource), &value) < 0) child_fail(plan, errno);
  }
  if (plan.nice_increment != 0) {
    // -1 is also a valid new nice value: going from -3 with an increment of 2 returns -1. Only
    // errno, cleared beforehand, tells that from a failure.
    errno = 0;
    if (::nice(plan.nice_increment) == -1 && errno != 0) child_fail(plan, errno);
  }
  // From here on relative exec paths are resolved in the new directory: with working_dir /srv, the
  // program ./tool means /srv/tool.
  if (plan.working_dir && ::chdir(plan.working_dir) < 0) child_fail(plan, errno);

  // Ignored signals and the blocked mask survive exec; give the program defaults.
  struct sigaction default_action;
  std::memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  // SIGKILL and SIGSTOP cannot be changed, so they are passed over.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::sigaction(sig, &default_action, nullptr);  // reserved signals fail harmlessly
  }
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);

  // The same search order and error preference as execvp, without its fall back
  // to running a file through /bin/sh.
  int error = ENOENT;
  // A file that was found but may not be run says more than a later miss. If /a/x gives EACCES and
  // /b/x gives ENOENT, the caller is told EACCES.
  bool saw_access = false;
  for (std::size_t i = 0; i < plan.candidate_count; ++i) {
    ::execve(plan.candidates[i], plan.argv, plan.envp);
    // execve returns only on failure. The errors listed below mean this path is unusable and the
    // next may work; another one, such as ENOEXEC, ends the search.
    error = errno;
    switch (error) {
      case EACCES:
        saw_access = true;
        [[fallthrough]];
      case ENOENT:
      case ENOTDIR:
      case ESTALE:
      case ENODEV:
      case ETIMEDOUT:
        continue;
      default:
        child_fail(plan, error);
    }
  }
  child_fail(plan, saw_access ? EACCES : error);
}

// ---- parent-side helpers ---------------------------------------------------

// Keeps child-side descriptors off 0..2 so placing one never overwrites another.
base::Result<UniqueFd> raise_above_stdio(UniqueFd fd) {
  // A descriptor of 0 to 2 turns up here when the parent itself runs with a standard stream
  // closed. The copy gets the lowest free number from 3 up.
  if (fd.get() > 2) return fd;
  const int raised = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (raised < 0) return base::fail(base::last_os_error_text());
  return UniqueFd(raised);
}

struct PipePair {
  UniqueFd read;
  UniqueFd write;
};

// Both ends are close-on-exec from the moment they exist, so a program started by another thread
// at the same time cannot inherit them and hold the pipe open.
base::Result<PipePair> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return base::fail(base::last_os_error_text());
  PipePair pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
  auto read = raise_above_stdio(std::move(pair.read));
  if (!read) return base::fail(read.error());
  auto write = raise_above_stdio(std::move(pair.write));
  if (!write) return base::fail(write.error());
  return PipePair{std::move(*read), std::move(*write)};
}

// The system takes C strings, so text with a NUL inside would be cut short there without an error;
// spawn() refuses it instead.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Starts from the parent's environment, drops each name that is removed or set anew, then appends
// the new values. Dropping first keeps a name from appearing twice. A name listed in both
// env_remove and env_set ends up removed.
std::vector<std::string> build_environment(const SpawnOptions& options) {
  auto replaced = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& removed : options.env_remove) {
      if (name == removed) return true;
    }
    for (const auto& [key, value] : options.env_set) {
      if (name == key) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!replaced(*entry)) env.emplace_back(*entry);
  }
  for (const auto& [key, value] : options.env_set) {
    bool removed = false;
    for (const auto& name : options.env_remove) removed = removed || name == key;
    if (!removed) env.push_back(key + "=" + value);
  }
  return env;
}

// The PATH searched is the one the child will have, not the parent's. For program ls and PATH
// "/a::/b" the result is /a/ls, ./ls and /b/ls, since an empty element stands for the current
// directory. A name with a slash is used as it is.
std::vector<std::string> exec_candidates(const std::string& program, const std::vector<std::string>& env) {
  if (program.find('/') != std::string::npos) return {program};
  std::string path = "/bin:/usr/bin";  // execvp's default when PATH is unset
  for (const auto& entry : env) {
    if (entry.starts_with("PATH=")) path = entry.substr(5);
  }
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(':', start);
    std::string_view dir = std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate += '/';
    candidate += program;
    out.push_back(std::move(candidate));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// si_status holds the exit code after a normal exit, and the signal number when the process was
// killed or dumped core.
ExitStatus status_from(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

// Starts the child; on success the pid and pidfd of the new process.
struct Started {
  // Three outcomes: pid below 0 means no child was made; pid set but pidfd below 0 means a child
  // exists that cannot be watched, and spawn() must end it; both set means success.
  pid_t pid = -1;
  int pidfd = -1;
  int error = 0;
};

// clone3 creates the child and its pidfd in one step. The raw call does not run the C library's
// fork handlers, another reason why run_child keeps to system calls.
Started clone_child(const ChildPlan& plan) {
  Started started;
  int pidfd = -1;
  clone_args args;
  std::memset(&args, 0, sizeof args);
  args.flags = CLONE_PIDFD;
  // The child gets a copy of the memory, not a share of it, so the kernel's write to this address
  // reaches the parent's variable.
  args.pidfd = reinterpret_cast<std::uint64_t>(&pidfd);
  args.exit_signal = SIGCHLD;
  const long result = ::syscall(SYS_clone3, &args, sizeof args);
  if (result == 0) run_child(plan);
  if (result > 0) {
    started.pid = static_cast<pid_t>(result);
    started.pidfd = pidfd;
    return started;
  }
  // Only these two errors suggest that clone3 itself is unavailable. Others, such as EAGAIN at the
  // process limit, are reported at once.
  if (errno != ENOSYS && errno != EPERM) {
    started.error = errno;
    return started;
  }
  // No clone3 (old kernel or a filter): fork, then pin the unreaped child.
  const pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  if (pid < 0) {
    started.error = errno;
    return started;
  }
  started.pid = pid;
  started.pidfd = pidfd_open(pid, 0);
  if (started.pidfd < 0) started.error = errno;
  return started;
}

// ---- process tree walking --------------------------------------------------

struct ProcStat {
  int pid = 0;
  int ppid = 0;
  int pgrp = 0;
};

// Gives nothing when the process has ended or the line cannot be read. For "42 (a b) c) S 7 40"
// the scan starts after the second ')' and yields ppid 7 and pgrp 40.
std::optional<ProcStat> read_proc_stat(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';
  // The command name may hold spaces and parentheses: fields follow the last ')'.
  const char* close = std::strrchr(buffer, ')');
  if (!close) return std::nullopt;
  char state = 0;
  ProcStat stat;
  stat.pid = pid;
  if (std::sscanf(close + 1, " %c %d %d", &state, &stat.ppid, &stat.pgrp) != 3) return std::nullopt;
  return stat;
}

// Not an atomic picture: processes can start or end while the directory is read.
// kill_tree_through() therefore repeats it and checks each entry again.
std::vector<ProcStat> snapshot_processes() {
  std::vector<ProcStat> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    auto pid = base::parse_u64(entry->d_name);
    // Keeps only names that are process ids and fit the int they are cast to.
    if (!pid || *pid == 0 || *pid > INT_MAX || entry->d_name[0] == '+') continue;
    if (auto stat = read_proc_stat(static_cast<int>(*pid))) out.push_back(*stat);
  }
  ::closedir(dir);
  return out;
}

// Signal 0 delivers nothing and only runs the checks. An ended process that is not reaped yet
// still passes, which is right here, as it still holds its id. A process we may not signal counts
// as not alive.
bool alive(int pidfd) { return pidfd_send_signal(pidfd, 0, nullptr, 0) == 0; }

// Kills `root` (not reaped) and everything below it: its descendants by parent
// links and the members of its process group (which also holds descendants
// whose parent already died). Every process is first pinned with a pidfd and
// its link re-read while the process it links to is known to be alive, so a
// reused id is never signalled. Members are stopped as they are found so none
// can fork past the walk; then all are killed.
std::vector<UniqueFd> kill_tree_through(int root_fd, int root_pid) {
  pidfd_send_signal(root_fd, SIGSTOP, nullptr, 0);
  std::map<int, UniqueFd> members;
  // A parent or group id read from /proc proves kinship only while the process it names still
  // holds that id. Links to the root are checked through the root's pidfd, other links through the
  // pidfd of the member found earlier.
  auto anchor_alive = [&](const ProcStat& stat) {
    if (stat.ppid == root_pid || stat.pgrp == root_pid) {
      if (alive(root_fd)) return true;
    }
    auto parent = members.find(stat.ppid);
    return parent != members.end() && alive(parent->second.get());
  };
  auto related = [&](const ProcStat& stat) {
    return stat.ppid == root_pid || stat.pgrp == root_pid || members.contains(stat.ppid);
  };
  // One pass may miss a process listed before its parent. With root 100, child 102 and grandchild
  // 101, the first pass sees 101 before 102 is a member and takes only 102; the second takes 101.
  // The walk ends at the first pass that adds nobody, or after 64.
  for (int round = 0; round < 64; ++round) {
    bool found = false;
    for (const ProcStat& seen : snapshot_processes()) {
      if (seen.pid == root_pid || members.contains(seen.pid) || !related(seen)) continue;
      // The pidfd is opened before the second read of the links. If the id was reused since the
      // snapshot, the fresh read describes the process now pinned, and an unrelated one is dropped
      // unsignalled.
      UniqueFd fd(pidfd_open(seen.pid, 0));
      if (!fd) continue;
      auto now = read_proc_stat(seen.pid);
      if (!now || !related(*now) || !anchor_alive(*now)) continue;
      pidfd_send_signal(fd.get(), SIGSTOP, nullptr, 0);
      members.emplace(seen.pid, std::move(fd));
      found = true;
    }
    if (!found) break;
  }
  // The descriptors go back to the caller so that it can wait for these processes to end. The root
  // is not among them, because its owner reaps it.
  std::vector<UniqueFd> killed;
  for (auto& [pid, fd] : members) {
    pidfd_send_signal(fd.get(), SIGKILL, nullptr, 0);
    killed.push_back(std::move(fd));
  }
  pidfd_send_signal(root_fd, SIGKILL, nullptr, 0);
  return killed;
}

// Waits (bounded, so a process stuck in the kernel cannot hang us) until every
// killed process has ended; a pidfd turns readable when its process exits.
void await_ended(std::vector<UniqueFd>& processes, std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  // One deadline covers the whole list, so many slow processes do not add up to many times the
  // limit.
  const auto deadline = clock::now() + limit;
  for (auto& fd : processes) {
    while (true) {
      // Rounded up: with 0.4 ms left poll gets 1 and not 0, so the loop does not spin at the end.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) return;
      pollfd entry{fd.get(), POLLIN, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      break;
    }
  }
}

}  // namespace

// ---- Child -------------------------------------------------------------------

Child& Child::operator=(Child&& other) noexcept {
  // A child still held here is killed and reaped first, since its pidfd is about to be overwritten
  // and nobody could wait for it afterwards.
  if (this != &other) {
    if (valid() && !reaped()) kill_child_process(*this);
    pid_ = other.pid_;
    pidfd_ = std::move(other.pidfd_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    status_ = std::move(other.status_);
    // Moving from an optional leaves it engaged, so without the reset the source would still
    // report an exit status.
    other.status_.reset();
  }
  return *this;
}

// Gives the process up without signalling it. Afterwards it cannot be waited for through this
// object. Whether it survives the parent was settled at spawn by outlive_parent, not here.
void Child::leave_running() {
  pidfd_.reset();
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  pid_ = -1;
}

// Dropping a Child that was not reaped kills it and blocks until it has been reaped, so no zombie
// stays behind.
Child::~Child() {
  if (valid() && !reaped()) kill_child_process(*this);
}

base::Status Child::write_stdin(std::string_view data) {
  if (!stdin_) return base::fail(base::os_error_text(EBADF));
  return write_all(stdin_.get(), data);
}

// Blocks without a time limit and returns the cached status on later calls. It does not close
// stdin, so with a child that reads to the end of its input, the pipe must be closed first.
base::Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (!pidfd_) return base::fail(base::os_error_text(ECHILD));
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) < 0) {
    if (errno != EINTR) return base::fail(base::last_os_error_text());
  }
  status_ = status_from(info);
  return *status_;
}

// Like wait(), but returns an empty optional while the child is still running.
base::Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (!pidfd_) return base::fail(base::os_error_text(ECHILD));
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) < 0) {
    if (errno != EINTR) return base::fail(base::last_os_error_text());
  }
  // With WNOHANG, waitid also returns 0 when nothing has ended. The zeroed si_pid is what tells
  // the two cases apart.
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  status_ = status_from(info);
  return status_;
}

base::Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  while (true) {
    // Tried before the deadline is looked at, so a timeout of 0 still makes one check and can
    // return a status.
    auto now = try_wait();
    if (!now || now->has_value()) return now;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return std::optional<ExitStatus>{};
    pollfd entry{pidfd_.get(), POLLIN, 0};
    const int wait_ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    if (::poll(&entry, 1, wait_ms) < 0 && errno != EINTR) return base::fail(base::last_os_error_text());
  }
}

// Reports the end without reaping, unlike wait_for(). The id of the child and of its group thus
// stay reserved, and reap_with_process_group() can still signal the group. True as well when there
// is no process to wait for.
bool Child::await_exit(std::chrono::milliseconds timeout) {
  if (status_) return true;
  if (!pidfd_) return true;
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    pollfd entry{pidfd_.get(), POLLIN, 0};
    // Clamped at 0 because poll takes a negative timeout as no limit; a deadline already passed
    // becomes one check without waiting.
    const int wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    const int ready = ::poll(&entry, 1, wait_ms);
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) continue;
    return false;
  }
}

// Signalling a child that has already ended is a success, whether the status is cached or the
// kernel answers ESRCH, so callers need not race against its exit.
base::Status Child::send_signal(int signal) {
  if (status_) return {};
  if (!pidfd_) return base::fail(base::os_error_text(ECHILD));
  if (pidfd_send_signal(pidfd_.get(), signal, nullptr, 0) < 0 && errno != ESRCH) {
    return base::fail(base::last_os_error_text());
  }
  return {};
}

base::Status Child::kill() { return send_signal(SIGKILL); }

// ---- spawn -------------------------------------------------------------------

base::Result<Child> spawn(const SpawnOptions& options) {
  const std::string program = options.program.string();
  if (program.empty()) return base::fail(base::os_error_text(ENOENT));
  if (has_nul(program)) return base::fail("nul byte found in provided data");
  for (const auto& arg : options.args) {
    if (has_nul(arg)) return base::fail("nul byte found in provided data");
  }
  for (const auto& [key, value] : options.env_set) {
    // An "=" in the name would move the border: key "A=B" with value "c" becomes "A=B=c", which
    // the child reads as A with the value "B=c".
    if (key.empty() || key.find('=') != std::string::npos || has_nul(key) || has_nul(value)) {
      return base::fail("invalid environment variable name or value");
    }
  }
  std::string working_dir;
  if (options.working_dir) {
    working_dir = options.working_dir->string();
    if (has_nul(working_dir)) return base::fail("nul byte found in provided data");
  }

  // Argument and environment arrays, built before the clone.
  std::vector<std::string> argv_storage;
  argv_storage.reserve(options.args.size() + 1);
  argv_storage.push_back(program);
  for (const auto& arg : options.args) argv_storage.push_back(arg);
  std::vector<char*> argv;
  // The pointers are taken only once argv_storage is complete, because a growing vector moves its
  // strings, and short ones keep their text inside the object.
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage = build_environment(options);
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<std::string> candidate_storage = exec_candidates(program, env_storage);
  std::vector<const char*> candidates;
  for (const auto& path : candidate_storage) candidates.push_back(path.c_str());

  // Standard streams: the child's ends live here until the clone is done.
  UniqueFd null_fd;
  // Opens /dev/null on first use and lends the same descriptor to each stream that wants it;
  // null_fd keeps ownership until the clone is done.
  auto null_device = [&]() -> base::Result<int> {
    if (!null_fd) {
      UniqueFd opened(::open("/dev/null", O_RDWR | O_CLOEXEC));
      if (!opened) return base::fail(base::last_os_error_text());
      auto raised = raise_above_stdio(std::move(opened));
      if (!raised) return base::fail(raised.error());
      null_fd = std::move(*raised);
    }
    return null_fd.get();
  };

  Child child;
  UniqueFd child_stdin, child_stdout, child_stderr;
  ChildPlan plan;
  // Prepares one stream: source is what the child will place, -1 for inherit. For a pipe, input
  // decides the direction, so the parent keeps the write end of stdin but the read end of stdout
  // and stderr.
  auto setup = [&](Stdio mode, bool input, UniqueFd& parent_end, UniqueFd& child_end, int& source) -> base::Status {
    switch (mode) {
      case Stdio::Inherit:
        source = -1;
        return {};
      case Stdio::Null: {
        auto fd = null_device();
        if (!fd) return base::fail(fd.error());
        source = *fd;
        return {};
      }
      case Stdio::Pipe: {
        auto pipe = make_pipe();
        if (!pipe) return base::fail(pipe.error());
        parent_end = std::move(input ? pipe->write : pipe->read);
        child_end = std::move(input ? pipe->read : pipe->write);
        source = child_end.get();
        return {};
      }
    }
    return {};
  };
  if (auto s = setup(options.stdin_mode, true, child.stdin_, child_stdin, plan.stdin_src); !s) return base::fail(s.error());
  if (auto s = setup(options.stdout_mode, false, child.stdout_, child_stdout, plan.stdout_src); !s) {
    return base::fail(s.error());
  }
  plan.descriptor_3_src = options.descriptor_3;
  plan.outlive_parent = options.outlive_parent;
  // When stderr joins stdout no stream is prepared for it: stderr_mode is not consulted, and
  // child.stderr_ stays empty.
  if (!options.stderr_to_stdout) {
    if (auto s = setup(options.stderr_mode, false, child.stderr_, child_stderr, plan.stderr_src); !s) {
      return base::fail(s.error());
    }
  }

  // Carries the child's errno if something fails before or at exec. On success exec closes the
  // child's end, and the parent reads an end of file.
  auto error_pipe = make_pipe();
  if (!error_pipe) return base::fail(error_pipe.error());

  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.candidates = candidates.data();
  plan.candidate_count = candidates.size();
  plan.stderr_to_stdout = options.stderr_to_stdout;
  plan.working_dir = options.working_dir ? working_dir.c_str() : nullptr;
  plan.limits = options.limits.data();
  plan.limit_count = options.limits.size();
  plan.nice_increment = options.nice_increment;
  plan.error_pipe = error_pipe->write.get();
  // The child compares this with its getppid() to notice that the parent has died in between.
  plan.parent = ::getpid();

  Started started;
  // run() returns only after the clone, so the references to plan and started stay valid.
  SpawnerThread::instance().run([&] { started = clone_child(plan); });
  // The parent's copies of the child's ends must go before the read below. With the write end of
  // the error pipe still open here no end of file would arrive, and an open stdout copy would hide
  // the end of the output later.
  error_pipe->write.reset();
  child_stdin.reset();
  child_stdout.reset();
  child_stderr.reset();
  null_fd.reset();

  if (started.pid < 0) return base::fail(base::os_error_text(started.error));
  if (started.pidfd < 0) {
    // fork fallback without a pidfd: the child is still ours to end and reap.
    ::kill(started.pid, SIGKILL);
    while (::waitpid(started.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return base::fail(base::os_error_text(started.error));
  }
  child.pid_ = started.pid;
  child.pidfd_.reset(started.pidfd);

  int exec_error = 0;
  ssize_t n;
  do {
    // Blocks until the child has called exec or failed, so an exec error is returned from spawn()
    // itself and not discovered later through an exit code.
    n = ::read(error_pipe->read.get(), &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    base::ignore_result(child.wait(),
                        "only reaps the child; its exit status is not needed");  // it has exited with 127; reap it
    return base::fail(base::os_error_text(exec_error));
  }
  return child;
}

// ---- kills -------------------------------------------------------------------

void kill_process_tree_and_reap(Child& child) {
  // The tree is killed before the wait, while the unreaped child still holds the id that its
  // descendants' links point to.
  if (child.valid() && !child.reaped()) {
    auto killed = kill_tree_through(child.pidfd(), child.pid());
    // Descendants are not children of this process and cannot be reaped here, so their pidfds are
    // watched instead, for at most two seconds in total.
    await_ended(killed, std::chrono::milliseconds(2000));
  }
  child.close_stdin();
  if (child.valid()) base::ignore_result(child.wait(), "only reaps the child; its exit status is not needed");
}

// Kills whatever is left in the child's group and then reaps. The signal has to come first, since
// after the wait the group id could belong to others. A child that is still running is killed too,
// and its status then shows SIGKILL. Descendants that moved to another group are not reached.
base::Result<ExitStatus> reap_with_process_group(Child& child) {
  // Every child leads a session and group of its own: its id is the group's.
  if (child.valid() && !child.reaped() && child.pid() > 0) (void)::kill(-child.pid(), SIGKILL);
  return child.wait();
}

// Ends this one process only; its descendants keep running. The wait has no time limit, but after
// SIGKILL it is normally short.
void kill_child_process(Child& child) {
  if (child.valid()) base::ignore_result(child.kill(), "the child is waited for next either way");
  child.close_stdin();
  if (child.valid()) base::ignore_result(child.wait(), "only reaps the child; its exit status is not needed");
}

// Does nothing unless pid is a direct child of this process. It only kills and does not reap, so
// whoever owns the child still has to wait for it.
void kill_process_tree(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return;
  const int id = static_cast<int>(pid);
  UniqueFd fd(pidfd_open(id, 0));
  if (!fd) return;
  // Only our own unreaped child: its id cannot have been reused while it exists.
  auto stat = read_proc_stat(id);
  // The pidfd was opened before the stat was read. If it is still alive now, the id did not change
  // hands in between, and the parent link read belongs to the pinned process.
  if (!stat || stat->ppid != ::getpid() || !alive(fd.get())) return;
  (void)kill_tree_through(fd.get(), id);
}

// ---- address space -----------------------------------------------------------

base::Result<std::uint64_t> mapped_address_space() {
  UniqueFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!fd) return base::fail(base::last_os_error_text());
  auto text = read_all(fd.get());
  if (!text) return base::fail(text.error());
  // The newline in the pattern ties the match to the start of a line, and the 8 skipped below is
  // the length of the pattern. A line "VmSize: 2048 kB" gives 2048 * 1024 = 2097152 bytes.
  const std::size_t at = text->find("\nVmSize:");
  if (at == std::string::npos) return base::fail(base::os_error_text(ENODATA));
  unsigned long long kilobytes = 0;
  if (std::sscanf(text->c_str() + at + 8, " %llu", &kilobytes) != 1) return base::fail(base::os_error_text(ENODATA));
  return static_cast<std::uint64_t>(kilobytes) * 1024;
}

// RLIMIT_AS bounds the total, not the growth, so what is mapped now is added: 300 MiB mapped and
// 200 MiB allowed give a limit of 500 MiB. If the hard limit is 400 MiB, the result is 400.
base::Status limit_address_space_growth(std::uint64_t bytes) {
  auto mapped = mapped_address_space();
  if (!mapped) return base::fail(mapped.error());
  rlimit current{};
  if (::getrlimit(RLIMIT_AS, &current) != 0) return base::fail(base::last_os_error_text());
  // Saturates instead of wrapping around, since a wrapped sum would be a tiny limit.
  const std::uint64_t wanted = *mapped > UINT64_MAX - bytes ? UINT64_MAX : *mapped + bytes;
  rlim_t limit = static_cast<rlim_t>(wanted);
  if (current.rlim_max != RLIM_INFINITY && current.rlim_max < limit) limit = current.rlim_max;
  // The hard limit is lowered along with the soft one, so an unprivileged process cannot raise it
  // again.
  const rlimit value{limit, limit};
  if (::setrlimit(RLIMIT_AS, &value) != 0) return base::fail(base::last_os_error_text());
  return {};
}

// ---- run to completion -----------------------------------------------------------

base::Result<RunOutput> run_with_deadline(SpawnOptions options, std::chrono::milliseconds timeout,
                                          std::string_view input) {
  return run_with_deadline(std::move(options), timeout, input, RunHooks{});
}

base::Result<RunOutput> run_with_deadline(SpawnOptions options, std::chrono::milliseconds timeout,
                                          std::string_view input, const RunHooks& hooks) {
  using clock = std::chrono::steady_clock;
  // Taken before the spawn, so the time needed to start the program counts against the timeout.
  const auto deadline = clock::now() + timeout;
  if (!input.empty()) options.stdin_mode = Stdio::Pipe;
  // discard_stdout has no effect when stderr joins stdout, because sending that stream to
  // /dev/null would lose the error text too.
  options.stdout_mode = hooks.discard_stdout && !options.stderr_to_stdout ? Stdio::Null : Stdio::Pipe;
  if (!options.stderr_to_stdout) options.stderr_mode = Stdio::Pipe;
  auto spawned = spawn(options);
  if (!spawned) return base::fail(spawned.error());
  Child child = std::move(*spawned);
  if (hooks.started) hooks.started(child);

  RunOutput output;
  UniqueFd in = child.take_stdin();
  UniqueFd out = child.take_stdout();
  UniqueFd err = child.take_stderr();
  std::string_view pending = input;
  // Non-blocking, since a child may stop reading until its own output is drained. A write that
  // blocked here would leave both sides waiting for each other. Without input, a piped stdin is
  // closed at once so the child sees its end.
  if (in) {
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
    if (pending.empty()) in.reset();
  }
  bool exited = false;
  char buffer[16384];

  // Goes on until both outputs have ended and the child has exited, because output may still sit
  // in a pipe after the exit. A descendant that keeps a pipe open therefore keeps the loop running
  // up to the deadline.
  while (out || err || !exited) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) {
      output.timed_out = true;
      break;
    }
    // Room for the pidfd, stdout, stderr and stdin, the most that is added in one turn.
    pollfd fds[4];
    int count = 0;
    auto add = [&](int fd, short events) {
      fds[count++] = pollfd{fd, events, 0};
    };
    // The pidfd of an ended process stays readable, so watching it after the exit would make each
    // poll return at once.
    if (!exited) add(child.pidfd(), POLLIN);
    if (out) add(out.get(), POLLIN);
    if (err) add(err.get(), POLLIN);
    if (in) add(in.get(), POLLOUT);
    const int ready = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      output.timed_out = true;  // cannot watch the child any longer: end it
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      if (fd == child.pidfd()) {
        exited = true;  // ended, not reaped: its group stays safe to signal
      } else if (fd == in.get()) {
        auto written = write_some(fd, pending);
        if (written) pending.remove_prefix(*written);
        // A child that stops reading early just loses the rest of its input.
        if (!written || pending.empty()) {
          output.input_complete = pending.empty();
          in.reset();
        }
      } else {
        // Runs only when poll reported the descriptor, so it does not block even though these
        // pipes are in blocking mode. Zero bytes mean that the last writer is gone, and that
        // stream is then closed.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
          (fd == out.get() ? output.stdout_bytes : output.stderr_bytes).append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          (fd == out.get() ? out : err).reset();
        }
      }
    }
  }
  if (in) output.input_complete = pending.empty();
  in.reset();
  if (output.timed_out) {
    kill_process_tree_and_reap(child);
  }
  // After a timeout the child is already reaped and this returns the cached status, which sits
  // beside timed_out and the output gathered so far. Otherwise it reaps the child here.
  if (auto status = child.wait()) output.status = *status;
  return output;
}

}  // namespace os
