/*
 * Forks a helper process that takes on the given ids and then answers one path at a time over a
 * socket pair. start creates the pair and the child, may_read sends a path and blocks for a
 * one-byte reply, and stop ends the child and waits for it. Replies do not name their path, so
 * calls on one probe must not overlap.
 */
#include "os/access_probe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace os {

namespace {

// The child of a threaded process may only make plain system calls: no
// allocation, no locks, nothing of libc that keeps state.
[[noreturn]] void run_helper(int socket, const ProcessCredentials& credentials, char* buffer, std::size_t capacity) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // With the socket at 3, one call can close from 4 up. If the pair was 3 and 4, this replaces the
  // parent's end at 3; a copy kept here would hide the end of file from recv.
  if (::dup2(socket, 3) < 0) ::_exit(1);
  ::syscall(SYS_close_range, 4u, ~0u, 0u);
  // Groups first: once the uid is dropped they cannot be changed any more.
  if (::syscall(SYS_setgroups, credentials.groups.size(), credentials.groups.data()) != 0) ::_exit(1);
  if (::syscall(SYS_setresgid, credentials.gid, credentials.gid, credentials.gid) != 0) ::_exit(1);
  if (::syscall(SYS_setresuid, credentials.uid, credentials.uid, credentials.uid) != 0) ::_exit(1);
  for (;;) {
    const ssize_t n = ::recv(3, buffer, capacity - 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(0);
    buffer[n] = '\0';
    // The raw call judges by the real ids, not the effective ones, so those must be set too. A
    // relative path resolves against the working directory inherited at the fork.
    const char answer = ::syscall(SYS_faccessat, AT_FDCWD, buffer, R_OK) == 0 ? '1' : '0';
    while (::send(3, &answer, 1, MSG_NOSIGNAL) < 0) {
      if (errno != EINTR) ::_exit(0);
    }
  }
}

}  // namespace

OsResult<AccessProbe> AccessProbe::start(const ProcessCredentials& credentials) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return os_fail(errno);
  UniqueFd parent_end(ends[0]);
  UniqueFd child_end(ends[1]);
  // Made before the fork: the child cannot allocate.
  std::vector<char> buffer(kMaxPathBytes + 2);
  const ProcessCredentials copy = credentials;
  const pid_t pid = ::fork();
  if (pid < 0) return os_fail(errno);
  if (pid == 0) run_helper(child_end.get(), copy, buffer.data(), buffer.size());
  AccessProbe probe;
  probe.pid_ = pid;
  probe.socket_ = std::move(parent_end);
  return probe;
}

AccessProbe::AccessProbe(AccessProbe&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), socket_(std::move(other.socket_)) {}

AccessProbe& AccessProbe::operator=(AccessProbe&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    socket_ = std::move(other.socket_);
  }
  return *this;
}

AccessProbe::~AccessProbe() { stop(); }

void AccessProbe::stop() {
  socket_.reset();
  // A pid of -1 would make kill signal every process it may reach, so a moved-from or stopped
  // probe must skip this.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

OsResult<bool> AccessProbe::may_read(std::string_view path) {
  // An empty packet would look like end of file to the helper and make it exit.
  if (path.empty() || path.size() > kMaxPathBytes || path.find('\0') != std::string_view::npos)
    return os_fail(EINVAL);
  if (!socket_) return os_fail(EPIPE);
  ssize_t sent;
  do {
    sent = ::send(socket_.get(), path.data(), path.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(path.size())) return os_fail(sent < 0 ? errno : EPIPE);
  char answer = 0;
  ssize_t got;
  do {
    got = ::recv(socket_.get(), &answer, 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got != 1) return os_fail(got < 0 ? errno : EPIPE);
  return answer == '1';
}

}  // namespace os
