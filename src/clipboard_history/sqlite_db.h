#pragma once
// A small owner of the history database connection and its statements. Every
// failure is "clipboard:storage-failed": SQLite's own text never leaves here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace clipboard_history {

class SqliteStatement;

class SqliteConnection {
 public:
  SqliteConnection() = default;
  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  // Read-write, created when missing, without SQLite's connection mutex and
  // without URI names (the path is ours, nothing needs them).
  static base::Result<SqliteConnection> open(const std::filesystem::path& path);

  base::Status set_busy_timeout(int milliseconds);
  // One or more statements separated by semicolons, without results.
  base::Status execute(std::string_view sql);
  base::Result<SqliteStatement> prepare(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  bool is_open() const { return db_ != nullptr; }
  void close();

 private:
  sqlite3* db_ = nullptr;
};

class SqliteStatement {
 public:
  SqliteStatement() = default;
  explicit SqliteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // Parameters count from 1. Text and blobs are copied by SQLite.
  base::Status bind(int index, std::int64_t value);
  base::Status bind_text(int index, std::string_view text);
  base::Status bind_blob(int index, std::span<const std::uint8_t> bytes);

  // True with a row to read, false when done.
  base::Result<bool> step();
  // Steps to the end; the statement must give no row.
  base::Status run();
  base::Status reset();

  std::int64_t column_int64(int index) const;
  bool column_is_null(int index) const;
  // Valid until the next step or reset.
  std::span<const std::uint8_t> column_blob(int index) const;
  std::string column_text(int index) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The single value of a query that gives one row; none when it gives none.
base::Result<std::optional<std::int64_t>> query_int64(SqliteConnection& db, std::string_view sql);

// Whether a "SELECT EXISTS(...)" with the one parameter ?1 answers true.
base::Result<bool> query_exists(SqliteConnection& db, std::string_view sql, std::string_view parameter);
base::Result<bool> query_exists(SqliteConnection& db, std::string_view sql, std::int64_t parameter);

// "BEGIN DEFERRED" now; rolled back when it goes out of scope uncommitted.
class SqliteTransaction {
 public:
  static base::Result<SqliteTransaction> begin(SqliteConnection& db);
  SqliteTransaction(SqliteTransaction&& other) noexcept;
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  ~SqliteTransaction();

  base::Status commit();

 private:
  explicit SqliteTransaction(SqliteConnection& db) : db_(&db) {}
  SqliteConnection* db_ = nullptr;
};

}  // namespace clipboard_history
