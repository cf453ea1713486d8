/*
 * Makes, binds, connects and accepts UNIX stream sockets, and identifies the process at the other
 * end. Paths go through unix_socket_address, which finds a way round the short address field for
 * long ones. For a peer, socket_peer_pidfd asks the kernel for a process handle and otherwise
 * builds one from the pid in the peer's credentials. That second way compares start times, so the
 * caller must supply the boot-clock ticks of the accept, in the unit boot_time_ticks returns.
 */
#include "os/unix_socket.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#ifndef SO_PEERPIDFD
// System headers may be older than the running kernel; whether the option works is found out at
// run time.
#define SO_PEERPIDFD 77
#endif
#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59
#endif

namespace os {

namespace {

// Counts the terminating zero, so sun_path must hold one.
socklen_t address_length(const sockaddr_un& address) {
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(address.sun_path) + 1);
}

}  // namespace

OsResult<UniqueFd> unix_stream_socket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_fail(errno);
  return UniqueFd(fd);
}

OsResult<UnixSocketAddress> unix_socket_address(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // An empty name would be the abstract namespace (or autobind); a relative
  // one would depend on the working folder.
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos) return os_fail(EINVAL);
  UnixSocketAddress out;
  out.address.sun_family = AF_UNIX;
  std::string name = text;
  // Equal size is too long as well, since the terminating zero needs a byte. Linux has 108 bytes
  // here, so 107 characters fit.
  if (name.size() >= sizeof out.address.sun_path) {
    // Too long for the address: the name in its folder, reached through a
    // descriptor of the folder.
    const auto folder = path.parent_path();
    const auto file = path.filename().native();
    if (file.empty() || file == "." || file == "..") return os_fail(ENAMETOOLONG);
    // The descriptor travels in the result because the /proc/self/fd name is resolved only at bind
    // or connect; closed earlier, the name would lead nowhere. With descriptor 7 the prefix takes
    // 16 characters, leaving 91 for the file name.
    out.folder = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out.folder) return os_fail(errno);
    name = "/proc/self/fd/" + std::to_string(out.folder.get()) + "/" + file;
    if (name.size() >= sizeof out.address.sun_path) return os_fail(ENAMETOOLONG);
  }
  std::memcpy(out.address.sun_path, name.data(), name.size());
  out.length = address_length(out.address);
  return out;
}

// An existing entry at the path makes bind fail with EADDRINUSE, even a socket nobody listens on
// any more.
OsStatus bind_unix_socket(int fd, const std::filesystem::path& path) {
  auto address = unix_socket_address(path);
  if (!address) return std::unexpected(address.error());
  if (::bind(fd, address->sockaddr_pointer(), address->length) != 0) return os_fail(errno);
  return {};
}

OsStatus connect_unix_socket(int fd, const std::filesystem::path& path) {
  auto address = unix_socket_address(path);
  if (!address) return std::unexpected(address.error());
  int result;
  do {
    result = ::connect(fd, address->sockaddr_pointer(), address->length);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return os_fail(errno);
  return {};
}

OsResult<UniqueFd> accept_unix_connection(int listener) {
  int fd;
  do {
    // On Linux an accepted socket does not inherit the listener's non-blocking flag, so both flags
    // are asked for again.
    fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_fail(errno == EWOULDBLOCK ? EAGAIN : errno);
  return UniqueFd(fd);
}

// When the second call fails, the send buffer keeps its new size.
OsStatus set_socket_buffer_sizes(int fd, int bytes) {
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) return os_fail(errno);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) return os_fail(errno);
  return {};
}

OsResult<PeerCredentials> socket_peer_credentials(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return os_fail(errno);
  if (length != sizeof credentials) return os_fail(EPROTO);
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

OsResult<std::vector<std::uint32_t>> socket_peer_groups(int fd) {
  // Room for 64 groups at first. A peer with 100 gets ERANGE and a length of 400 bytes, and the
  // next round has room for 100.
  std::vector<gid_t> groups(64);
  for (;;) {
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(gid_t));
      return std::vector<std::uint32_t>(groups.begin(), groups.end());
    }
    // ERANGE reports the size needed in `length`.
    if (errno != ERANGE || length / sizeof(gid_t) <= groups.size()) return os_fail(errno);
    groups.resize(length / sizeof(gid_t));
  }
}

std::uint64_t boot_time_ticks() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const auto ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  // Rounds down to whole ticks: at 100 ticks a second, 12.345 s gives 1200 + 34 = 1234.
  return static_cast<std::uint64_t>(now.tv_sec) * ticks + static_cast<std::uint64_t>(now.tv_nsec) * ticks / 1000000000u;
}

namespace {

// Field 22 of /proc/PID/stat, after the parenthesised command name (which
// may hold spaces and parentheses of its own).
std::optional<std::uint64_t> process_start_ticks(std::int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last parenthesis is the one that closes the name, whatever the name holds. A process
  // already gone leaves the text empty and ends here too.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // State is field 3; start time is field 22.
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  try {
    return std::stoull(field);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

OsResult<UniqueFd> open_pidfd_started_before(std::int32_t pid, std::uint64_t before_boot_ticks) {
  if (pid <= 0) return os_fail(ESRCH);
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return os_fail(errno);
  UniqueFd pidfd(static_cast<int>(fd));
  ::fcntl(pidfd.get(), F_SETFD, FD_CLOEXEC);
  // Checked after the pidfd exists: the process it holds cannot be swapped
  // any more, so a start time no later than the accept proves it is the peer.
  const auto started = process_start_ticks(pid);
  // With an accept at tick 5000, a process started at 5003 is a later user of the pid and is
  // refused. The exit check comes last: while the held process still runs, its pid cannot pass to
  // another, so the start time read was its own.
  if (!started || *started > before_boot_ticks || pidfd_process_exited(pidfd.get())) return os_fail(ESRCH);
  return pidfd;
}

OsResult<UniqueFd> socket_peer_pidfd(int fd, const PeerCredentials& credentials, std::uint64_t accepted_boot_ticks) {
  int pidfd = -1;
  socklen_t length = sizeof pidfd;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0) {
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    return UniqueFd(pidfd);
  }
  const int error = errno;
  // These errors mean the kernel does not offer the option, and the pid is used instead; others
  // are returned.
  if (error != ENOPROTOOPT && error != EOPNOTSUPP && error != EINVAL) return os_fail(error);
  return open_pidfd_started_before(credentials.pid, accepted_boot_ticks);
}

bool pidfd_process_exited(int pidfd) {
  // A pidfd turns readable when its process ends; the zero timeout makes this a look, not a wait.
  pollfd entry{pidfd, POLLIN, 0};
  int result;
  do {
    result = ::poll(&entry, 1, 0);
  } while (result < 0 && errno == EINTR);
  return result > 0;
}

OsResult<UniqueFd> duplicate_fd(int fd) {
  // Sets close-on-exec in the same step, so a child started by another thread cannot inherit the
  // copy in between.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return os_fail(errno);
  return UniqueFd(copy);
}

}  // namespace os
