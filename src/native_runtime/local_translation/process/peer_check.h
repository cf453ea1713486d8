#pragma once
// Whether the socket that answers on 127.0.0.1:<port> is the server's own.
// The port was free when it was chosen, but any local process may take it
// before the server binds it, and would then receive the token and the
// texts. So before the first request every listening socket that a
// connection to 127.0.0.1:<port> could reach (bound to 127.0.0.1 or to any
// address, over IPv4 or IPv6) must be held by the server or a process of its
// group: the kernel's socket tables give the sockets, the descriptors under
// /proc give their holders.
#include <cstdint>
#include <set>
#include <string_view>

namespace os {
class Env;
}

namespace native_runtime::local_translation::process {

enum class PeerCheck {
  Listening,     // every such socket is the server's
  NotListening,  // nothing listens there yet
  Foreign,       // someone else listens there
};

PeerCheck check_listening_peer(os::Env& env, std::uint16_t port, int server_pid);

// The inodes of the sockets listening on `port` that reach 127.0.0.1, from
// the text of /proc/net/tcp or /proc/net/tcp6.
std::set<std::uint64_t> listening_socket_inodes(std::string_view table, std::uint16_t port, bool ipv6);

}  // namespace native_runtime::local_translation::process
