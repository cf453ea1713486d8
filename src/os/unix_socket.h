#pragma once
// Local stream sockets and what the kernel tells of the process at the other
// end: the credentials captured when the connection was made (SO_PEERCRED,
// SO_PEERGROUPS), a pidfd of that process (SO_PEERPIDFD), and polling of
// pidfds. Also the system's random bytes. Sockets are always non-blocking and
// close-on-exec; a path never goes to the abstract namespace.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "os/env.h"
#include "os/fd.h"

namespace os {

// The peer's process id, user and group as the kernel recorded them when the
// connection was made (for a listener: when it called listen).
struct PeerCredentials {
  std::int32_t pid = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

// A new AF_UNIX stream socket, non-blocking and close-on-exec.
OsResult<UniqueFd> unix_stream_socket();

// The address of a socket file. A path longer than an address holds (107
// bytes) is reached as its name under a descriptor of its folder, which the
// address keeps open while it is used; ENAMETOOLONG only when even the name
// does not fit that way. An empty or relative path is EINVAL (nothing is
// bound or connected in the abstract namespace or relative to the working
// folder).
struct UnixSocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;
  UniqueFd folder;
  const sockaddr* sockaddr_pointer() const { return reinterpret_cast<const sockaddr*>(&address); }
};
OsResult<UnixSocketAddress> unix_socket_address(const std::filesystem::path& path);
// Both go through unix_socket_address and give its errors first.
OsStatus bind_unix_socket(int fd, const std::filesystem::path& path);
// One attempt; a full backlog is EAGAIN, no listener ECONNREFUSED, no file
// ENOENT.
OsStatus connect_unix_socket(int fd, const std::filesystem::path& path);
// One accepted connection, non-blocking and close-on-exec; EAGAIN when none
// is waiting.
OsResult<UniqueFd> accept_unix_connection(int listener);
// Both send and receive buffer sizes.
OsStatus set_socket_buffer_sizes(int fd, int bytes);

OsResult<PeerCredentials> socket_peer_credentials(int fd);
// The peer's supplementary groups as recorded with its credentials.
OsResult<std::vector<std::uint32_t>> socket_peer_groups(int fd);
// A pidfd of the peer's process. Where the kernel cannot hand one out with the
// connection, the process of `credentials.pid` is opened instead and kept only
// if it started no later than `accepted_boot_ticks` (boot_time_ticks() taken
// at accept), so a process that took a reused id after the peer went away is
// never taken for the peer.
OsResult<UniqueFd> socket_peer_pidfd(int fd, const PeerCredentials& credentials, std::uint64_t accepted_boot_ticks);
// The fall-back of socket_peer_pidfd on its own: ESRCH when the process is
// gone or started after `before_boot_ticks`.
OsResult<UniqueFd> open_pidfd_started_before(std::int32_t pid, std::uint64_t before_boot_ticks);
// Clock ticks since boot, the unit of a process's start time.
std::uint64_t boot_time_ticks();

// A pidfd's process has ended (its pidfd polls readable).
bool pidfd_process_exited(int pidfd);
// A second descriptor of the same pidfd (close-on-exec).
OsResult<UniqueFd> duplicate_fd(int fd);

}  // namespace os
