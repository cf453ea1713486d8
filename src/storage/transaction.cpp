#include "storage/transaction.h"

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <utility>

namespace storage {
namespace {

// Committed already, or moved away: no connection is left to map the text.
constexpr std::string_view kEnded = "the transaction has ended";

base::Status run_cached(Connection& connection, std::string_view sql) {
  auto statement = connection.statement(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return statement->run();
}

}  // namespace

base::Result<Transaction> Transaction::begin(Connection& connection, Begin mode) {
  const std::string_view sql = mode == Begin::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
  if (auto begun = run_cached(connection, sql); !begun) return std::unexpected(std::move(begun.error()));
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  if (connection_ != nullptr) roll_back_if_open(*connection_);
}

base::Status Transaction::commit() {
  if (connection_ == nullptr) return base::fail(std::string(kEnded));
  Connection& connection = *std::exchange(connection_, nullptr);
  auto done = run_cached(connection, "COMMIT");
  if (!done) roll_back_if_open(connection);
  return done;
}

void Transaction::roll_back_if_open(Connection& connection) {
  // A statement that failed may have ended the transaction already (SQLITE_FULL,
  // an I/O error); a ROLLBACK then would only fail.
  if (connection.autocommit()) return;
  // Nothing is left to do when ROLLBACK itself fails: SQLite ends the
  // transaction when the connection closes, so its code is not kept.
  sqlite3_exec(connection.native_handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace storage
