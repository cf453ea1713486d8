/*
 * Wraps SQLite handles in move-only owners and turns its result codes into one storage error. A
 * connection prepares statements; a statement is bound, stepped and read, and finalises itself
 * when it goes. The query helpers run a whole prepare, bind and step round for a single value. A
 * transaction rolls back on destruction unless it was committed or moved from, so an early return
 * on an error undoes the work.
 */
#include "clipboard_history/sqlite_db.h"

#include <sqlite3.h>

#include <type_traits>
#include <utility>

#include "clipboard_history/errors.h"

namespace clipboard_history {
namespace {

// Accepts SQLITE_OK alone. The row and done codes of a step are successes too but would fail here,
// so step() sorts its codes itself.
base::Status checked(int code) {
  if (code != SQLITE_OK) return fail(kStorageFailed);
  return base::ok();
}

}  // namespace

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  // Without this test a self-move would close the connection and leave it null.
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

SqliteConnection::~SqliteConnection() { close(); }

void SqliteConnection::close() {
  // Statements are always finalised before their connection goes, so the
  // plain close succeeds.
  if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

base::Result<SqliteConnection> SqliteConnection::open(const std::filesystem::path& path) {
  SqliteConnection connection;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  // SQLite may hand back a handle even when opening fails. It is stored in `connection` at once,
  // so the early return below still closes it.
  const int code = sqlite3_open_v2(path.c_str(), &connection.db_, flags, nullptr);
  if (code != SQLITE_OK) return fail(kStorageFailed);
  return connection;
}

base::Status SqliteConnection::set_busy_timeout(int milliseconds) {
  return checked(sqlite3_busy_timeout(db_, milliseconds));
}

base::Status SqliteConnection::execute(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  const std::string text(sql);
  return checked(sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr));
}

base::Result<SqliteStatement> SqliteConnection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so no terminator is needed. Only the first statement in `sql` is
  // compiled. Empty or comment-only text gives SQLITE_OK with a null statement, which is refused
  // here.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK ||
      stmt == nullptr) {
    sqlite3_finalize(stmt);
    return fail(kStorageFailed);
  }
  return SqliteStatement(stmt);
}

// Belongs to the connection, not to a statement, so read it before the next insert replaces it.
std::int64_t SqliteConnection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

// Parameters count from 1, while the column readers below count from 0.
base::Status SqliteStatement::bind(int index, std::int64_t value) {
  return checked(sqlite3_bind_int64(stmt_, index, value));
}

base::Status SqliteStatement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's view may end
  // before the statement runs.
  return checked(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

base::Status SqliteStatement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // A zero-length blob is still a blob, not NULL.
  static const std::uint8_t kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  return checked(sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT));
}

// True means a row is ready for the column readers, false means the statement has finished.
base::Result<bool> SqliteStatement::step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return fail(kStorageFailed);
}

// Steps to the end and drops the rows on the way, so it suits statements whose rows do not matter.
base::Status SqliteStatement::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return base::ok();
  }
}

// sqlite3_reset repeats the error of a failed last step, so a failure here can be that older one.
// Bound values stay in place.
base::Status SqliteStatement::reset() { return checked(sqlite3_reset(stmt_)); }

std::int64_t SqliteStatement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

bool SqliteStatement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

// The span is a view of SQLite's memory and ends with the next step, reset or finalisation. NULL
// and a zero-length blob both come back empty; column_is_null tells them apart.
std::span<const std::uint8_t> SqliteStatement::column_blob(int index) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  if (data == nullptr || size <= 0) return {};
  return {data, static_cast<std::size_t>(size)};
}

std::string SqliteStatement::column_text(int index) const {
  const auto* data = sqlite3_column_text(stmt_, index);
  // The size is asked for after the text, because fetching the text may convert the value and
  // change its length. Taking it from SQLite also keeps embedded zero bytes.
  const int size = sqlite3_column_bytes(stmt_, index);
  if (data == nullptr || size <= 0) return {};
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

base::Result<std::optional<std::int64_t>> query_int64(SqliteConnection& db, std::string_view sql) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  // No row gives an empty optional, but a row holding NULL reads as 0: SELECT max(x) on an empty
  // table answers 0.
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(statement->column_int64(0));
}

namespace {

template <class Parameter>
base::Result<bool> exists_with(SqliteConnection& db, std::string_view sql, const Parameter& parameter) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  base::Status bound;
  if constexpr (std::is_same_v<Parameter, std::string_view>)
    bound = statement->bind_text(1, parameter);
  else
    bound = statement->bind(1, parameter);
  if (!bound) return std::unexpected(bound.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  // The SQL must yield a row in both cases, as SELECT EXISTS(...) does. A missing row is an error,
  // not false.
  if (!*row) return fail(kStorageFailed);
  return statement->column_int64(0) != 0;
}

}  // namespace

base::Result<bool> query_exists(SqliteConnection& db, std::string_view sql, std::string_view parameter) {
  return exists_with(db, sql, parameter);
}

base::Result<bool> query_exists(SqliteConnection& db, std::string_view sql, std::int64_t parameter) {
  return exists_with(db, sql, parameter);
}

base::Result<SqliteTransaction> SqliteTransaction::begin(SqliteConnection& db) {
  // A deferred transaction takes no lock yet, so a busy database shows up at a later statement
  // rather than here.
  if (auto begun = db.execute("BEGIN DEFERRED"); !begun) return std::unexpected(begun.error());
  return SqliteTransaction(db);
}

SqliteTransaction::SqliteTransaction(SqliteTransaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteTransaction::~SqliteTransaction() {
  if (db_ != nullptr)
    base::ignore_result(db_->execute("ROLLBACK"),
                        "a destructor has nobody to tell; nothing of the transaction is kept");
}

base::Status SqliteTransaction::commit() {
  // Clearing db_ first keeps the destructor from rolling back a second time. The pointer is used
  // without a null test, so commit at most once and not after a move.
  SqliteConnection* db = std::exchange(db_, nullptr);
  if (auto done = db->execute("COMMIT"); !done) {
    // A COMMIT that fails can leave the transaction open, and the next BEGIN on this connection
    // would then be refused.
    base::ignore_result(db->execute("ROLLBACK"), "the failure that led here is the one returned");
    return done;
  }
  return base::ok();
}

}  // namespace clipboard_history
