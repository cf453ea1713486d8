/*
 * Wraps one prepared SQLite statement that is either its own or lent from a connection's cache;
 * cached_ tells which. The usual path is bind, step until it answers false, then read columns
 * between steps. The shared owner state tells whether the connection has been closed and turns
 * result codes into the store's texts. On release an own statement is finalised, while a lent one
 * is reset, cleared and marked free for the next borrower.
 */
#include "storage/statement.h"

#include <sqlite3.h>

#include <type_traits>
#include <utility>

#include "storage/connection_state.h"

namespace storage {

// The source ends up without handle or entry, so its destructor releases nothing and the cache
// entry is given back once.
Statement::Statement(Statement&& other) noexcept
    : owner_(std::move(other.owner_)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cached_(std::exchange(other.cached_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far must go back first, while owner_ still points to its own
    // connection.
    release();
    owner_ = std::move(other.owner_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cached_ = std::exchange(other.cached_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  // Makes a second release, or one after a move, do nothing.
  if (stmt_ == nullptr) return;
  if (cached_ == nullptr) {
    // Done even when the connection was closed, since an own statement keeps the SQLite handle
    // alive until it is finalised.
    sqlite3_finalize(stmt_);
  } else if (owner_->db != nullptr) {
    // A closed connection has finalised its cache already.
    sqlite3_reset(stmt_);
    // A reset alone keeps the bound values, which would then reach the next borrower of the same
    // text.
    sqlite3_clear_bindings(stmt_);
    cached_->lent = false;
  }
  stmt_ = nullptr;
  cached_ = nullptr;
  owner_.reset();
}

bool Statement::connection_closed() const { return owner_ == nullptr || owner_->db == nullptr; }

std::unexpected<std::string> Statement::failure(int code) const {
  // A default or moved-from statement has no owner and so no mapping; the plain text is used.
  if (owner_ == nullptr) return base::fail(std::string(detail::kClosedMessage));
  if (owner_->db == nullptr) return owner_->fail(SQLITE_MISUSE, detail::kClosedMessage);
  return owner_->fail_with_last(code);
}

// This is the highest index, not the number of placeholders: a statement using just ?1 and ?3
// answers 3.
int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

base::Status Statement::bind(int index, const Value& value) {
  if (connection_closed()) return failure(SQLITE_MISUSE);
  // SQLITE_TRANSIENT makes SQLite copy text and bytes during the call, so the value may go away
  // before the step.
  const int code = std::visit(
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
  if (code != SQLITE_OK) return failure(code);
  return base::ok();
}

base::Status Statement::bind(int index, std::int64_t value) {
  if (connection_closed()) return failure(SQLITE_MISUSE);
  if (const int code = sqlite3_bind_int64(stmt_, index, value); code != SQLITE_OK) return failure(code);
  return base::ok();
}

base::Status Statement::bind_text(int index, std::string_view text) {
  if (connection_closed()) return failure(SQLITE_MISUSE);
  const int code = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (code != SQLITE_OK) return failure(code);
  return base::ok();
}

base::Status Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  if (connection_closed()) return failure(SQLITE_MISUSE);
  // SQLite binds NULL for a null pointer, whatever the length.
  static const std::uint8_t kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  if (const int code = sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT); code != SQLITE_OK)
    return failure(code);
  return base::ok();
}

// True means a row is ready to read, false that the statement has finished.
base::Result<bool> Statement::step() {
  if (connection_closed()) return failure(SQLITE_MISUSE);
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return failure(code);
}

// Rows are stepped over unread, so this suits statements run for their effect.
base::Status Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return base::ok();
  }
}

base::Status Statement::reset() {
  if (connection_closed()) return failure(SQLITE_MISUSE);
  // sqlite3_reset repeats the error of a failed last step, so a failure here can stem from that
  // step. Bindings stay in place.
  if (const int code = sqlite3_reset(stmt_); code != SQLITE_OK) return failure(code);
  return base::ok();
}

// Ask for the type before reading the value, because a read may convert the column and leave its
// type undefined.
bool Statement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

bool Statement::column_is_integer(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER; }

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

// The view points into SQLite's memory and lasts until the next step, reset or release, or a read
// that converts the column. Copy it to keep it. NULL and zero length both give an empty view.
std::string_view Statement::column_bytes(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

std::span<const std::uint8_t> Statement::column_blob(int column) const {
  const std::string_view bytes = column_bytes(column);
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

std::string Statement::column_text(int column) const {
  const auto* data = sqlite3_column_text(stmt_, column);
  // Asked after the text, since that call may convert the value and the size must count the
  // converted UTF-8 bytes.
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) return {};
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

// For a number this is the length of its text form: 1234 gives 4. NULL gives 0.
std::size_t Statement::column_size(int column) const {
  return static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
}

}  // namespace storage
