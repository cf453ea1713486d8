/*
 * Decides who owns a listening port by joining two views of the kernel's state on socket inode
 * numbers. check_listening_peer first collects the inodes listening on the port from the IPv4 and
 * IPv6 tables, then the inodes behind the descriptors of the server's process family, and compares
 * the sets. Data that cannot be read is skipped. A gap in the descriptor data therefore leads
 * towards Foreign, while a table that cannot be read adds no listeners.
 */
#include "native_runtime/local_translation/process/peer_check.h"

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "base/strings.h"
#include "os/env.h"

namespace native_runtime::local_translation::process {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxProcFileBytes = 16 * 1024 * 1024;
constexpr std::string_view kListenState = "0A";
// Local addresses that take connections to 127.0.0.1, as the tables print
// them (IPv4 in host order on this little-endian machine, IPv6 as four words).
constexpr std::string_view kV4Loopback = "0100007F";
constexpr std::string_view kV4Any = "00000000";
constexpr std::string_view kV6Any = "00000000000000000000000000000000";
constexpr std::string_view kV6MappedLoopback = "0000000000000000FFFF00000100007F";

// Runs of blanks count as one separator. The views point into line, so its text has to outlive
// them.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// More than 16 digits are refused, so the value cannot overflow 64 bits. "1F90" gives 1*4096 +
// 15*256 + 9*16 + 0 = 8080.
std::optional<std::uint64_t> parse_hex(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

struct ProcessEntry {
  int parent = 0;
  int group = 0;
};

// pid, parent and group of every process, from /proc/<pid>/stat.
std::map<int, ProcessEntry> processes(os::Env& env) {
  std::map<int, ProcessEntry> out;
  auto names = env.list_directory("/proc");
  if (!names) return out;
  for (const auto& name : *names) {
    const auto pid = base::parse_u64(name);
    if (!pid || *pid > 0x7fffffff) continue;
    auto stat = env.read_file(fs::path("/proc") / name / "stat", 4096, os::Follow::Yes);
    if (!stat) continue;
    // The command name may hold anything, so fields count from its last ')'.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    const auto fields = fields_of(std::string_view(*stat).substr(close + 1));
    // After the name come state, parent and group: "12 (a) b) S 1 12" leaves "S 1 12", so the
    // parent is 1 and the group 12.
    if (fields.size() < 3) continue;
    const auto parent = base::parse_u64(fields[1]);
    const auto group = base::parse_u64(fields[2]);
    if (!parent || !group) continue;
    out[static_cast<int>(*pid)] = {static_cast<int>(*parent), static_cast<int>(*group)};
  }
  return out;
}

// The server, the processes of its group and its descendants.
std::set<int> server_processes(os::Env& env, int server_pid) {
  const auto all = processes(env);
  std::set<int> ours{server_pid};
  for (const auto& [pid, entry] : all) {
    if (entry.group == server_pid) ours.insert(pid);
  }
  // The map runs in pid order, so a child can come before its parent and one pass may miss it.
  // With server 100, its child 300 and that one's child 200, the first pass adds 300 and the
  // second 200. A pass that adds nothing ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, entry] : all) {
      if (ours.count(entry.parent) && ours.insert(pid).second) grew = true;
    }
  }
  return ours;
}

std::set<std::uint64_t> socket_inodes_of(os::Env& env, int pid) {
  std::set<std::uint64_t> inodes;
  const fs::path folder = fs::path("/proc") / std::to_string(pid) / "fd";
  auto names = env.list_directory(folder);
  // A process that has ended or whose descriptors may not be listed yields no inodes, so its
  // sockets count as not held.
  if (!names) return inodes;
  for (const auto& name : *names) {
    std::error_code error;
    const std::string target = fs::read_symlink(folder / name, error).native();
    if (error || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
    // The prefix is 8 characters and the closing bracket 1: "socket:[12345]" has 14, so 14 - 9 = 5
    // characters from index 8 give 12345.
    if (const auto inode = base::parse_u64(std::string_view(target).substr(8, target.size() - 9))) inodes.insert(*inode);
  }
  return inodes;
}

}  // namespace

std::set<std::uint64_t> listening_socket_inodes(std::string_view table, std::uint16_t port, bool ipv6) {
  std::set<std::uint64_t> inodes;
  std::size_t start = 0;
  bool header = true;
  while (start < table.size()) {
    auto end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    const auto line = table.substr(start, end - start);
    start = end + 1;
    if (header) {
      header = false;
      continue;
    }
    const auto fields = fields_of(line);
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    if (fields.size() < 10 || fields[3] != kListenState) continue;
    const auto colon = fields[1].find(':');
    if (colon == std::string_view::npos) continue;
    const auto address = fields[1].substr(0, colon);
    const auto local_port = parse_hex(fields[1].substr(colon + 1));
    if (!local_port || *local_port != port) continue;
    const bool reaches_loopback = ipv6 ? (address == kV6Any || address == kV6MappedLoopback)
                                       : (address == kV4Loopback || address == kV4Any);
    if (!reaches_loopback) continue;
    if (const auto inode = base::parse_u64(fields[9])) inodes.insert(*inode);
  }
  return inodes;
}

PeerCheck check_listening_peer(os::Env& env, std::uint16_t port, int server_pid) {
  std::set<std::uint64_t> listening;
  for (const auto& [table, ipv6] : {std::pair{"/proc/net/tcp", false}, std::pair{"/proc/net/tcp6", true}}) {
    auto text = env.read_file(table, kMaxProcFileBytes, os::Follow::Yes);
    if (!text) continue;
    listening.merge(listening_socket_inodes(*text, port, ipv6));
  }
  // Without this return an empty set would pass the loop below and be reported as Listening.
  if (listening.empty()) return PeerCheck::NotListening;
  std::set<std::uint64_t> held;
  for (const int pid : server_processes(env, server_pid)) held.merge(socket_inodes_of(env, pid));
  // One socket held by someone else is enough: with listeners 51 and 52 and only 51 held, the
  // answer is Foreign, because a connection might reach 52.
  for (const auto inode : listening) {
    if (!held.count(inode)) return PeerCheck::Foreign;
  }
  return PeerCheck::Listening;
}

}  // namespace native_runtime::local_translation::process
