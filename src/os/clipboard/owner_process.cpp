/*
 * Finds the file name of the program behind an X window. The process id comes from the X-Resource
 * extension or else from the window's _NET_WM_PID, and the exe link in /proc turns it into a name.
 * When that process no longer exists, a second road compares two counts for each process: the
 * display connections the server says it opened, and the client sockets of the display it holds in
 * /proc. A process that holds more than it opened has inherited one, and names the program. No
 * state is kept between calls.
 */
#include "os/clipboard/owner_process.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "os/fd.h"

namespace os::clipboard::detail {
namespace {

std::optional<int> client_pid(Connection& connection, Window window) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  Display* display = connection.display();
  // Asking for client ids needs X-Resource 1.2: a server with 1.1 is turned away here, one with
  // 1.2 or 2.0 passes.
  if (!XResQueryExtension(display, &event_base, &error_base) || !XResQueryVersion(display, &major, &minor) ||
      (major < 1 || (major == 1 && minor < 2))) {
    return std::nullopt;
  }
  // The id of any resource stands for the client that made it, so the window itself can be given
  // here.
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  std::optional<int> pid;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count; ++i) {
      const pid_t found = XResGetClientPid(&values[i]);
      // A value that carries no pid gives -1 and is passed over; of several pids the last one
      // stays.
      if (found > 0) pid = found;
    }
    XResClientIdsDestroy(count, values);
  }
  (void)connection.sync_had_error();
  return pid;
}

// The client writes this property itself, so it serves only as the fallback for what the server
// knows.
std::optional<int> window_pid_property(Connection& connection, Window window) {
  auto value = read_property(connection, window, connection.atom("_NET_WM_PID"), false, 4);
  (void)connection.sync_had_error();
  if (!value || value->format != 32) return std::nullopt;
  const auto items = items32(value->bytes);
  // The range is checked before the cast: 4294967295 would become -1, and kill() takes a negative
  // pid as a group of processes.
  if (items.empty() || items[0] == 0 || items[0] > INT_MAX) return std::nullopt;
  return static_cast<int>(items[0]);
}

// Every process id X-Resource gives the display's clients, with how many
// connections each opened.
std::map<int, int> clients_by_pid(Connection& connection) {
  std::map<int, int> opened;
  // None as the client asks for all clients of the display instead of one.
  XResClientIdSpec spec{None, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(connection.display(), 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count; ++i) {
      const pid_t pid = XResGetClientPid(&values[i]);
      // There is one value per connection, so a process with two connections ends up with a count
      // of 2.
      if (pid > 0) ++opened[pid];
    }
    XResClientIdsDestroy(count, values);
  }
  (void)connection.sync_had_error();
  return opened;
}

// One socket of the kernel's dump. `peer` is the inode of the other end and stays 0 when none is
// reported, as for a listening socket.
struct UnixSocket {
  std::uint32_t inode = 0;
  std::uint32_t peer = 0;
  std::string name;  // an abstract name starts with '\0'
};

// The system's Unix sockets with their names and peers (sock_diag).
std::vector<UnixSocket> unix_sockets() {
  std::vector<UnixSocket> sockets;
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return sockets;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = AF_UNIX;
  message.request.udiag_states = ~0u;
  message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
  if (::send(fd.get(), &message, sizeof(message), 0) < 0) return sockets;
  alignas(nlmsghdr) std::array<char, 32768> buffer;
  while (true) {
    const ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    // A failed receive ends the dump early; the sockets gathered so far are still returned.
    if (got <= 0) return sockets;
    int left = static_cast<int>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      // The dump can span several datagrams, and only this marker tells its end. Without the check
      // the next recv would wait for data that does not come.
      if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) return sockets;
      const auto* diag = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
      UnixSocket socket;
      socket.inode = diag->udiag_ino;
      // What follows the two fixed parts is attributes: with a 16-byte header and a 16-byte body,
      // a message of 60 bytes leaves 28.
      int attributes = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(*diag)));
      for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(diag) + 1);
           RTA_OK(attribute, attributes); attribute = RTA_NEXT(attribute, attributes)) {
        const auto* data = static_cast<const char*>(RTA_DATA(attribute));
        const auto size = RTA_PAYLOAD(attribute);
        // Assigned by size, not as a C string, so the leading '\0' of an abstract name is kept.
        if (attribute->rta_type == UNIX_DIAG_NAME) socket.name.assign(data, size);
        if (attribute->rta_type == UNIX_DIAG_PEER && size >= 4) std::memcpy(&socket.peer, data, 4);
      }
      sockets.push_back(std::move(socket));
    }
  }
}

// The local socket path of the display ("/tmp/.X11-unix/X<n>"); none for a
// display reached over the network.
std::optional<std::string> display_socket_path(Display* display) {
  std::string_view text = DisplayString(display);
  // Four characters go, not five: "unix:0" becomes ":0", the form the next check wants.
  // "localhost:10.0" has a host in front and is turned away there.
  if (text.starts_with("unix:")) text.remove_prefix(4);
  if (text.empty() || text.front() != ':') return std::nullopt;
  text.remove_prefix(1);
  int number = -1;
  // Parsing stops at the first character that is no digit, so the screen is ignored: "0.1" gives
  // display 0.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || number < 0) return std::nullopt;
  return "/tmp/.X11-unix/X" + std::to_string(number);
}

// Per process: how many distinct client sockets of the display it holds.
std::map<int, int> connection_holders(const std::set<std::uint32_t>& client_sockets) {
  std::map<int, int> held;
  DIR* processes = ::opendir("/proc");
  if (!processes) return held;
  while (const dirent* entry = ::readdir(processes)) {
    int pid = 0;
    const std::string_view name = entry->d_name;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only folders named wholly by digits are processes; "self" or "net" ends here.
    if (error != std::errc() || end != name.data() + name.size()) continue;
    const std::string fd_folder = "/proc/" + std::string(name) + "/fd";
    DIR* fds = ::opendir(fd_folder.c_str());
    // The descriptors of another user's process usually cannot be listed; such a process is left
    // out of the counts.
    if (!fds) continue;
    std::set<std::uint32_t> mine;
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      std::array<char, 64> target{};
      const std::string link = fd_folder + "/" + fd->d_name;
      const ssize_t size = ::readlink(link.c_str(), target.data(), target.size() - 1);
      if (size <= 0) continue;
      std::string_view text(target.data(), static_cast<std::size_t>(size));
      if (!text.starts_with("socket:[") || !text.ends_with("]")) continue;
      // Cuts the inode out of the link text: "socket:[48213]" has 14 characters, so 5 are taken
      // from position 8.
      text = text.substr(8, text.size() - 9);
      std::uint32_t inode = 0;
      if (std::from_chars(text.data(), text.data() + text.size(), inode).ec != std::errc()) continue;
      // A set, because duplicated descriptors of one socket must count as one connection.
      if (client_sockets.contains(inode)) mine.insert(inode);
    }
    ::closedir(fds);
    if (!mine.empty()) held[pid] = static_cast<int>(mine.size());
  }
  ::closedir(processes);
  return held;
}

// The program now holding a connection whose opener is gone: a process that
// holds more of the display's connections than it opened. Answered only when
// every such process runs the same program.
std::optional<std::string> inherited_connection_holder(Connection& connection) {
  const auto path = display_socket_path(connection.display());
  if (!path) return std::nullopt;
  const std::string abstract = std::string(1, '\0') + *path;
  std::set<std::uint32_t> clients;
  for (const auto& socket : unix_sockets()) {
    // Sockets that bear the display's name are the server's ends, so their peers are the clients'
    // ends. A listening socket has peer 0 and adds nothing.
    if (socket.peer != 0 && (socket.name == *path || socket.name == abstract)) clients.insert(socket.peer);
  }
  if (clients.empty()) return std::nullopt;
  const auto opened = clients_by_pid(connection);
  std::optional<std::string> program;
  for (const auto& [pid, count] : connection_holders(clients)) {
    const auto it = opened.find(pid);
    // A process that opened 1 and holds 1 is passed over. A forked child that holds 1 and is
    // unknown to the server, or one that opened 1 and holds 2, goes on to be named.
    if (it != opened.end() && it->second >= count) continue;
    auto name = executable_name_of_process(pid);
    if (!name || (program && *program != *name)) return std::nullopt;
    program = std::move(name);
  }
  return program;
}

}  // namespace

std::optional<std::string> executable_name_of_process(int pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(PATH_MAX, '\0');
  const ssize_t size = ::readlink(link.c_str(), target.data(), target.size());
  // readlink writes no terminator; its result is the length to keep.
  if (size <= 0) return std::nullopt;
  target.resize(static_cast<std::size_t>(size));
  // The program file was replaced or removed while it runs.
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  // "/usr/bin/xclip (deleted)" has become "/usr/bin/xclip" by now and gives "xclip".
  const auto slash = target.rfind('/');
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> window_owner_executable(Connection& connection, Window window) {
  if (window == None) return std::nullopt;
  auto pid = client_pid(connection, window);
  if (!pid) pid = window_pid_property(connection, window);
  if (!pid) return std::nullopt;
  if (auto name = executable_name_of_process(*pid)) return name;
  // The opener is gone, or it is not ours to read.
  if (::kill(*pid, 0) == 0 || errno != ESRCH) return std::nullopt;
  // Reached only when kill() reported ESRCH, so the pid is gone but a child may still hold its
  // connection. A process that exists under another user gives EPERM and has ended above without a
  // name.
  return inherited_connection_holder(connection);
}

}  // namespace os::clipboard::detail
