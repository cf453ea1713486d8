#pragma once
// A prepared statement of a storage connection: either its own (finalised
// when it goes) or lent by the connection's cache (reset, its bindings
// cleared and given back when it goes). Failures are the connection's texts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

struct sqlite3_stmt;

namespace storage {

namespace detail {
struct ConnectionState;
struct CachedStatement;
}  // namespace detail

struct Blob {
  std::string bytes;
};
// A value bound by position: NULL, a 64-bit integer, a text or a blob.
using Value = std::variant<std::nullptr_t, std::int64_t, std::string, Blob>;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  int parameter_count() const;
  // Parameters count from 1. Text and blobs are copied by SQLite.
  base::Status bind(int index, const Value& value);
  base::Status bind(int index, std::int64_t value);
  base::Status bind_text(int index, std::string_view text);
  // A zero-length blob is still a blob, not NULL.
  base::Status bind_blob(int index, std::span<const std::uint8_t> bytes);

  // True with a row to read, false when done.
  base::Result<bool> step();
  // Steps to the end, passing over any rows.
  base::Status run();
  // Back to the start; the bindings stay.
  base::Status reset();

  bool column_is_null(int column) const;
  bool column_is_integer(int column) const;
  std::int64_t column_int64(int column) const;
  // Views valid until the next step or reset.
  std::string_view column_bytes(int column) const;
  std::span<const std::uint8_t> column_blob(int column) const;
  std::string column_text(int column) const;
  std::size_t column_size(int column) const;

 private:
  friend class Connection;
  Statement(std::shared_ptr<detail::ConnectionState> owner, sqlite3_stmt* stmt, detail::CachedStatement* cached)
      : owner_(std::move(owner)), stmt_(stmt), cached_(cached) {}
  void release();
  bool connection_closed() const;
  std::unexpected<std::string> failure(int code) const;

  std::shared_ptr<detail::ConnectionState> owner_;
  sqlite3_stmt* stmt_ = nullptr;
  // The cache entry it came from; none for a statement of its own.
  detail::CachedStatement* cached_ = nullptr;
};

}  // namespace storage
