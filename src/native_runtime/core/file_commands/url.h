#pragma once
// Absolute URLs parsed and serialised the way browsers do (the WHATWG URL
// rules, without a base URL). The special schemes (http, https, ws, wss, ftp)
// are parsed in full; for other schemes only success or failure matters to us.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace native_runtime::core::file_commands {

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;  // segments of a hierarchical path
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The serialised form ("href").
  std::string href() const;
};

// None when the text is not an absolute URL.
std::optional<Url> parse_absolute_url(std::string_view input);

}  // namespace native_runtime::core::file_commands
