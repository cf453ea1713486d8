#pragma once
// A SQLite connection with its cache of prepared statements: each SQL text is
// prepared once per connection and reused; a statement handed out is reset
// and its bindings cleared when its guard goes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace native_runtime::file_search {

struct SqlBlob {
  std::string bytes;
};
// A value bound by position: NULL, a 64-bit integer, a text or a blob.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string, SqlBlob>;

class SqlStatement;

class SqlConnection {
 public:
  // Errors carry SQLite's message.
  static base::Result<SqlConnection> open(const std::filesystem::path& path, int flags);
  SqlConnection(SqlConnection&& other) noexcept;
  SqlConnection& operator=(SqlConnection&& other) noexcept;
  ~SqlConnection();

  sqlite3* native_handle() const { return db_; }
  base::Status set_busy_timeout(int milliseconds);
  // Runs every statement of `sql` in order (not cached: one-off batches).
  base::Status execute_batch(std::string_view sql);
  base::Result<SqlStatement> statement(std::string_view sql);
  // True outside a transaction.
  bool autocommit() const;
  std::string last_error() const;

 private:
  explicit SqlConnection(sqlite3* db) : db_(db) {}
  void close();
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

class SqlStatement {
 public:
  SqlStatement(SqlStatement&& other) noexcept : connection_(other.connection_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
  }
  SqlStatement& operator=(SqlStatement&&) = delete;
  ~SqlStatement();

  int parameter_count() const;
  // Binds position `index` (1-based).
  base::Status bind(int index, const SqlValue& value);
  // True when a row is there to read, false when the statement is done.
  base::Result<bool> step();
  bool column_is_null(int column) const;
  bool column_is_integer(int column) const;
  std::int64_t column_int64(int column) const;
  // Views valid until the next step.
  std::string_view column_bytes(int column) const;
  std::size_t column_size(int column) const;

 private:
  friend class SqlConnection;
  SqlStatement(SqlConnection& connection, sqlite3_stmt* stmt) : connection_(&connection), stmt_(stmt) {}
  SqlConnection* connection_;
  sqlite3_stmt* stmt_;
};

// Prepares `sql` through the connection's cache, requires exactly as many
// values as it has parameters, binds them by position, runs it and requires
// that it return no rows.
base::Status bind_sql_params(SqlConnection& connection, std::string_view sql, std::span<const SqlValue> values);

}  // namespace native_runtime::file_search
