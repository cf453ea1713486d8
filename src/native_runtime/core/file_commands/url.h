#pragma once
// Absolute URLs parsed and serialised the way browsers do (the WHATWG URL
// rules, without a base URL). The special schemes (http, https, ws, wss, ftp)
// are parsed in full; for other schemes only success or failure matters to us.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace native_runtime::core::file_commands {

// What the host is, so that callers judge addresses by value rather than by
// their text (127.1, 0x7f.1 and 2130706433 are one address).
enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: ASCII domain, dotted IPv4, bracketed IPv6
  HostKind host_kind = HostKind::Empty;
  std::uint32_t ipv4 = 0;                 // when host_kind is Ipv4
  std::array<std::uint16_t, 8> ipv6{};    // when host_kind is Ipv6
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;  // segments of a hierarchical path
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;  // "" for a trailing "#"

  // The serialised form ("href").
  std::string href() const;
};

// None when the text is not an absolute URL.
std::optional<Url> parse_absolute_url(std::string_view input);

}  // namespace native_runtime::core::file_commands
