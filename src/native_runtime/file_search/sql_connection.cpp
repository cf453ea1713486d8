/*
 * Wraps SQLite's C interface in two owning layers. A connection owns the database handle and the
 * prepared statements, cached by their SQL text; a statement object only borrows one of them and
 * gives it back reset. Callers get a statement, bind its values, step it and read columns while a
 * row is current. A statement keeps a pointer to its connection, so the connection must neither
 * move nor go away before it. Two live objects for the same SQL would share one cursor and its
 * bindings, so the first must be gone before the text is requested again.
 */
#include "native_runtime/file_search/sql_connection.h"

#include <sqlite3.h>

namespace native_runtime::file_search {

base::Result<SqlConnection> SqlConnection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails, and that handle holds the message
    // and must still be closed. The message is copied first because closing frees it; closing a
    // null handle does nothing.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return base::fail(std::move(message));
  }
  // Extended codes make errors more specific; the comparisons with SQLITE_OK, SQLITE_ROW and
  // SQLITE_DONE work as before.
  sqlite3_extended_result_codes(db, 1);
  return SqlConnection(db);
}

SqlConnection::SqlConnection(SqlConnection&& other) noexcept
    : db_(other.db_), statements_(std::move(other.statements_)) {
  // Clearing the source leaves its destructor nothing to finalize or close, so handle and
  // statements are released once.
  other.db_ = nullptr;
  other.statements_.clear();
}

SqlConnection& SqlConnection::operator=(SqlConnection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    statements_ = std::move(other.statements_);
    other.db_ = nullptr;
    other.statements_.clear();
  }
  return *this;
}

SqlConnection::~SqlConnection() { close(); }

// Statements are finalized before the handle is closed, because sqlite3_close_v2 keeps a
// connection alive while any statement remains. Resetting both members makes a second call
// harmless.
void SqlConnection::close() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

base::Status SqlConnection::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return base::fail(last_error());
  return {};
}

base::Status SqlConnection::execute_batch(std::string_view sql) {
  char* message = nullptr;
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message ? message : last_error();
    sqlite3_free(message);
    return base::fail(std::move(error));
  }
  return {};
}

// The cache matches the exact text, so "SELECT 1" and "select 1" are prepared separately. Callers
// should pass values as parameters, since SQL with values written into it would add an entry for
// each value.
base::Result<SqlStatement> SqlConnection::statement(std::string_view sql) {
  if (const auto it = statements_.find(sql); it != statements_.end()) return SqlStatement(*this, it->second);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail) !=
      SQLITE_OK)
    return base::fail(last_error());
  // Blank or comment-only SQL prepares successfully but yields no statement; it is refused before
  // it can enter the cache.
  if (!stmt) return base::fail("empty statement");
  statements_.emplace(std::string(sql), stmt);
  return SqlStatement(*this, stmt);
}

bool SqlConnection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

std::string SqlConnection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }

// A moved-from object holds null and skips this. Resetting does not clear bindings, so both calls
// are needed, or the next user of the cached statement would inherit old values.
SqlStatement::~SqlStatement() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int SqlStatement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

// SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` may go away before the step. An empty
// string is bound as empty text, not as NULL.
base::Status SqlStatement::bind(int index, const SqlValue& value) {
  const int rc = std::visit(
      [&](const auto& v) -> int {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::nullptr_t>)
          return sqlite3_bind_null(stmt_, index);
        else if constexpr (std::is_same_v<V, std::int64_t>)
          return sqlite3_bind_int64(stmt_, index, v);
        else if constexpr (std::is_same_v<V, std::string>)
          return sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        else
          return sqlite3_bind_blob64(stmt_, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
      },
      value);
  if (rc != SQLITE_OK) return base::fail(connection_->last_error());
  return {};
}

base::Result<bool> SqlStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return base::fail(connection_->last_error());
}

bool SqlStatement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

bool SqlStatement::column_is_integer(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER;
}

std::int64_t SqlStatement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

// The blob is requested before its size, so the size belongs to the form just fetched. NULL and a
// zero-length value both give an empty view; column_is_null tells them apart.
std::string_view SqlStatement::column_bytes(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (!data || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

std::size_t SqlStatement::column_size(int column) const {
  return static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
}

base::Status bind_sql_params(SqlConnection& connection, std::string_view sql, std::span<const SqlValue> values) {
  auto statement = connection.statement(sql);
  if (!statement) return base::fail(std::move(statement.error()));
  // SQLite treats an unbound parameter as NULL without an error, so a short list must be caught
  // here. In the loop below, values[0] goes to position 1.
  if (statement->parameter_count() != static_cast<int>(values.size()))
    return base::fail("wrong number of parameters: the statement takes " +
                      std::to_string(statement->parameter_count()) + ", " + std::to_string(values.size()) +
                      " given");
  for (std::size_t i = 0; i < values.size(); ++i)
    if (auto bound = statement->bind(static_cast<int>(i) + 1, values[i]); !bound) return bound;
  auto row = statement->step();
  if (!row) return base::fail(std::move(row.error()));
  if (*row) return base::fail("the statement returned rows");
  return {};
}

}  // namespace native_runtime::file_search
