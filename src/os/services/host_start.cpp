/*
 * Brings up the process that answers on the service manager's socket and takes it down again, by
 * one of two routes chosen by whether systemd's run folder exists. With systemd, a unit file is
 * written and systemctl does the starting and stopping. Without it, the host is spawned directly
 * and a record file keeps its process id, a time and its program, which the retiring call reads
 * back to find that same process. A newly started host is then polled on its socket until it
 * answers. Both calls need the same folders in HostStart, since the unit and the record are what
 * connects them.
 */
#include "os/services/host_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "base/text_checks.h"
#include "os/fd.h"
#include "os/process.h"
#include "os/unix_socket.h"
#include "os/services/service_host.h"
#include "os/services/service_manager.h"

namespace os::services {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What systemd takes literally inside a quoted ExecStart word.
bool plain_unit_word(std::string_view text) {
  // The path must be absolute and free of characters that would end the quotes, start an escape or
  // be expanded. A space is fine inside quotes, so "/opt/a b" passes, while "/opt/50%" does not,
  // as % opens a specifier.
  if (text.empty() || text.front() != '/') return false;
  for (const unsigned char c : text) {
    if (base::is_ascii_control(c) || c == '"' || c == '\'' || c == '\\' || c == '%' || c == '$') return false;
  }
  return true;
}

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Blocks until systemctl ends. The args must hold at least one word, since the failure message
// names the first.
base::Status run_systemctl(const HostStart& start, std::vector<std::string> args) {
  SpawnOptions options;
  options.program = start.systemctl;
  options.args = std::move(args);
  auto child = spawn(options);
  if (!child) return base::fail("cannot run " + start.systemctl.string() + ": " + child.error());
  auto ended = child->wait();
  if (!ended) return base::fail(ended.error());
  if (!ended->success()) return base::fail(start.systemctl.string() + " " + options.args.front() + " failed");
  return base::ok();
}

// Polls every kHostStartStep until the host answers or answer_wait runs out. The socket is tried
// before the deadline is looked at, so even a zero wait makes one attempt. `started` is null when
// systemd owns the process.
base::Status wait_until_answering(const HostStart& start, const fs::path& socket, Child* started) {
  const auto deadline = Clock::now() + start.answer_wait;
  while (!service_host_answers(socket)) {
    if (started) {
      auto ended = started->try_wait();
      // A failed query counts as an end too, so a host that cannot be watched is not waited for.
      if (!ended || *ended) return base::fail("the service host ended at its start");
    }
    if (Clock::now() >= deadline) return base::fail("the service host does not answer on " + socket.string());
    std::this_thread::sleep_for(kHostStartStep);
  }
  return base::ok();
}

// What it takes to recognise the host later: the id alone is not enough, because the kernel reuses
// ids.
struct HostProcess {
  std::int32_t pid = 0;
  // An upper bound, not the exact start: a process with this id that started later is another one.
  std::uint64_t started_by = 0;  // boot-clock ticks
  std::string program;
};

fs::path host_process_record(const HostStart& start) { return start.registry_folder / kHostProcessRecordName; }

// Replaced whole through a temporary sibling in the root-only registry folder.
void record_host_process(const HostStart& start, const HostProcess& host) {
  const fs::path target = host_process_record(start);
  fs::path temporary = target;
  temporary += ".tmp";
  ::unlink(temporary.c_str());
  // O_EXCL makes the open fail if anything has appeared at the name since the unlink, so the text
  // goes only into a newly created file.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const std::string text =
      std::to_string(host.pid) + "\n" + std::to_string(host.started_by) + "\n" + host.program + "\n";
  // The data is synced before the rename, so that a crash does not leave the final name on a
  // half-written file. release() hands the descriptor to close, whose result counts here, and
  // keeps UniqueFd from closing it again.
  const bool written = fd && write_all(fd.get(), text).has_value() && ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
  // The target is touched only by the rename, so a failed write leaves an earlier record as it
  // was.
  if (!written || ::rename(temporary.c_str(), target.c_str()) < 0) ::unlink(temporary.c_str());
}

// Accepts just the three-line form that record_host_process writes; anything else reads as no
// record.
std::optional<HostProcess> read_host_process(const HostStart& start) {
  UniqueFd fd(::open(host_process_record(start).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat info {};
  // Checked on the open descriptor, so the answers concern the file being read and not whatever
  // the path may name by then.
  if (::fstat(fd.get(), &info) < 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_size > 8192) {
    return std::nullopt;
  }
  auto text = read_all(fd.get());
  if (!text) return std::nullopt;
  const auto lines = base::split_nonempty(*text, '\n');
  if (lines.size() != 3) return std::nullopt;
  HostProcess host;
  const auto number = [](std::string_view word, auto& out) {
    const auto parsed = std::from_chars(word.data(), word.data() + word.size(), out);
    // The whole word must be used up: from_chars stops at the first foreign character, so "12x"
    // would otherwise pass as 12.
    return parsed.ec == std::errc{} && parsed.ptr == word.data() + word.size();
  };
  // Ids of 1 and below are refused, which keeps init from ever being the process to stop.
  if (!number(lines[0], host.pid) || host.pid <= 1 || !number(lines[1], host.started_by)) return std::nullopt;
  host.program = std::string(lines[2]);
  return host;
}

// The process's executable, as the kernel names it (a removed one with
// " (deleted)" after it).
std::optional<std::string> process_program(std::int32_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  // readlink does not report a cut, so a result that fills the whole buffer may be incomplete and
  // is refused.
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// Signals through the pidfd and not the id, so a process that has since taken over the id cannot
// be hit.
bool signal_pidfd(int pidfd, int signal) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

bool await_pidfd_exit(int pidfd, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (!pidfd_process_exited(pidfd)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kHostStartStep);
  }
  return true;
}

// The recorded host, when the process of that id is still the one that was
// started (no later than recorded) and runs the recorded program.
base::Status stop_recorded_host(const HostStart& start) {
  const auto host = read_host_process(start);
  // Without a usable record there is nothing this code may stop, which counts as success.
  if (!host) return base::ok();
  auto pidfd = open_pidfd_started_before(host->pid, host->started_by);
  if (pidfd) {
    // A host whose executable was removed from disk while it ran still matches, through the
    // suffixed form below.
    const auto program = process_program(host->pid);
    // Checked with the pidfd open: while it has not exited, the id is its.
    const bool ours = program && (*program == host->program || *program == host->program + " (deleted)") &&
                      !pidfd_process_exited(pidfd->get());
    // SIGKILL follows only when SIGTERM was sent and the wait ran out, so a stubborn host can hold
    // the caller for two waits of 15 seconds.
    if (ours && signal_pidfd(pidfd->get(), SIGTERM) && !await_pidfd_exit(pidfd->get(), kHostStopWait)) {
      signal_pidfd(pidfd->get(), SIGKILL);
      // Returns before the unlink, so the record stays and a later call can try again.
      if (!await_pidfd_exit(pidfd->get(), kHostStopWait)) return base::fail("the service host does not end");
    }
  }
  ::unlink(host_process_record(start).c_str());
  return base::ok();
}

}  // namespace

bool service_host_answers(const fs::path& socket) { return open_service_manager(socket, kManagerConnect).has_value(); }

bool systemd_is_init(const HostStart& start) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link at this path does not count as the folder.
  return ::lstat(start.systemd_folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> service_host_unit_text(const fs::path& executable, const HostFolders& folders) {
  // All three paths end up between quotes on the ExecStart line, so one unsuitable path rejects
  // the whole unit.
  for (const auto* path : {&executable, &folders.registry_folder, &folders.socket}) {
    if (!plain_unit_word(path->string())) return std::nullopt;
  }
  return "[Unit]\n"
         "Description=PlovArix service host\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + quoted(executable) + " " + std::string(kServiceHostSwitch) + " --registry " +
         quoted(folders.registry_folder) + " --socket " + quoted(folders.socket) + "\n" +
         "Restart=on-failure\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

base::Status write_service_host_unit(const HostStart& start, const fs::path& executable, const fs::path& socket) {
  const auto text = service_host_unit_text(executable, HostFolders{start.registry_folder, socket});
  if (!text) return base::fail("the service host's paths cannot be written into a unit");
  std::error_code error;
  fs::create_directories(start.unit_folder, error);
  if (error) return base::fail("cannot create " + start.unit_folder.string() + ": " + error.message());
  const fs::path target = start.unit_folder / kHostUnitName;
  fs::path temporary = target;
  temporary += ".tmp";
  ::unlink(temporary.c_str());
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  // fchmod sets the mode regardless of the umask, which may have taken bits from the mode given to
  // open.
  const bool written = fd && ::fchmod(fd.get(), 0644) == 0 && write_all(fd.get(), *text).has_value() &&
                       ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
  if (!written || ::rename(temporary.c_str(), target.c_str()) < 0) {
    ::unlink(temporary.c_str());
    return base::fail("cannot write " + target.string() + ": " + base::last_os_error_text());
  }
  return base::ok();
}

base::Status ensure_service_host(const HostStart& start, const fs::path& socket, const fs::path& executable) {
  if (::geteuid() != 0) return base::fail("the service host must run as root");
  if (systemd_is_init(start)) {
    if (auto s = write_service_host_unit(start, executable, socket); !s) return s;
    // systemd works from unit files it has already loaded, so the reload belongs between writing
    // the unit and enabling it.
    if (auto s = run_systemctl(start, {"daemon-reload"}); !s) return s;
    if (auto s = run_systemctl(start, {"enable", "--now", std::string(kHostUnitName)}); !s) return s;
    // With Type=simple systemctl may return before the host listens, so the socket still has to be
    // waited for. There is no Child to watch here.
    return wait_until_answering(start, socket, nullptr);
  }
  // A host found running is kept and gets no record from this call.
  if (service_host_answers(socket)) return base::ok();
  SpawnOptions options;
  options.program = executable;
  options.args = {std::string(kServiceHostSwitch), "--registry", start.registry_folder.string(), "--socket",
                  socket.string()};
  options.outlive_parent = true;
  auto child = spawn(options);
  if (!child) return base::fail("cannot start the service host: " + child.error());
  if (auto s = wait_until_answering(start, socket, &*child); !s) return s;  // a failed start is ended with its Child
  // Taken after it answers, so the host's start lies before it; the program
  // as the kernel will name it.
  std::error_code error;
  // The kernel's exe link holds the resolved path, so a path through a symbolic link would not
  // compare equal in stop_recorded_host. If resolving fails, the path is recorded as given.
  const fs::path program = fs::canonical(executable, error);
  record_host_process(start, HostProcess{child->pid(), boot_time_ticks(), (error ? executable : program).string()});
  // Lets go of the host, which would otherwise be ended with its Child on return.
  child->leave_running();
  return base::ok();
}

base::Status retire_service_host(const HostStart& start) {
  if (!systemd_is_init(start)) return stop_recorded_host(start);
  const fs::path unit = start.unit_folder / kHostUnitName;
  struct stat info {};
  // No unit file means nothing to retire, so repeating the call succeeds without running
  // systemctl.
  if (::lstat(unit.c_str(), &info) < 0) return base::ok();
  // Done while the unit file still exists: a failure returns with it in place, so the next call
  // gets past the lstat above and tries again.
  if (auto s = run_systemctl(start, {"disable", "--now", std::string(kHostUnitName)}); !s) return s;
  if (::unlink(unit.c_str()) < 0) return base::fail("cannot remove " + unit.string() + ": " + base::last_os_error_text());
  return run_systemctl(start, {"daemon-reload"});
}

}  // namespace os::services
