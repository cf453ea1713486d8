#pragma once
// The history database's connection under the store's names. Every failure
// is "clipboard:storage-failed": SQLite's own text never leaves the store.
#include <filesystem>

#include "base/result.h"
#include "storage/connection.h"
#include "storage/queries.h"
#include "storage/statement.h"
#include "storage/transaction.h"

namespace clipboard_history {

using SqliteStatement = storage::Statement;
// "BEGIN DEFERRED" unless told otherwise.
using SqliteTransaction = storage::Transaction;
using storage::query_exists;
using storage::query_int64;

class SqliteConnection : public storage::Connection {
 public:
  SqliteConnection() = default;

  // Read-write, created when missing, without SQLite's connection mutex and
  // without URI names (the path is ours, nothing needs them).
  static base::Result<SqliteConnection> open(const std::filesystem::path& path);

 private:
  explicit SqliteConnection(storage::Connection connection) : storage::Connection(std::move(connection)) {}
};

}  // namespace clipboard_history
