#include "clipboard_history/sqlite_db.h"

#include <sqlite3.h>

#include <utility>

#include "clipboard_history/errors.h"

namespace clipboard_history {

base::Result<SqliteConnection> SqliteConnection::open(const std::filesystem::path& path) {
  auto connection = storage::Connection::open(
      path, {.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
             .errors = storage::every_error_as(kStorageFailed)});
  if (!connection) return std::unexpected(std::move(connection.error()));
  return SqliteConnection(std::move(*connection));
}

}  // namespace clipboard_history
