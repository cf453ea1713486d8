#pragma once
// What a connection shares with its statements; seen only inside storage/.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "storage/connection.h"

struct sqlite3;
struct sqlite3_stmt;

namespace storage::detail {

struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  bool lent = false;
  std::uint64_t last_lent = 0;
};

struct ConnectionState {
  sqlite3* db = nullptr;
  ErrorMapping errors;
  std::map<std::string, CachedStatement, std::less<>> cache;
  std::uint64_t lendings = 0;

  std::unexpected<std::string> fail(int code, std::string_view message) const;
  // With SQLite's message for the connection's last failure.
  std::unexpected<std::string> fail_with_last(int code) const;
};

// The connection's text for a closed connection.
inline constexpr std::string_view kClosedMessage = "the connection is closed";

}  // namespace storage::detail
