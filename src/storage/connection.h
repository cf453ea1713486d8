#pragma once
// One SQLite connection for a store: opened with the store's flags, busy
// timeout and setup statements; statements prepared for one use or lent from
// a small cache keyed by their text; WAL checkpoints. Every failure becomes a
// text through the error mapping the store gives at open, so each store keeps
// its own codes and SQLite's messages go only where a store wants them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "storage/statement.h"

struct sqlite3;

namespace storage {

// What failed: SQLite's extended result code (SQLITE_ERROR or SQLITE_MISUSE
// for this module's own checks) and SQLite's message or this module's.
struct Failure {
  int code = 0;
  std::string_view message;
};
using ErrorMapping = std::function<std::string(const Failure&)>;

// Answers `code` for every failure.
ErrorMapping every_error_as(std::string_view code);

struct OpenOptions {
  // SQLite's open flags (SQLITE_OPEN_*); one of read-only or read-write is needed.
  int flags = 0;
  std::optional<int> busy_timeout_millis;
  // Run once right after the open: pragmas, schema.
  std::string_view setup;
  // None: SQLite's message is the text.
  ErrorMapping errors;
};

enum class CheckpointMode { Passive, Full, Restart, Truncate };

struct CheckpointResult {
  // Readers or writers kept it from finishing (not an error, as with the pragma).
  bool busy = false;
  int log_frames = 0;
  int checkpointed_frames = 0;
};

// The most statements the cache keeps; the least recently lent goes first.
inline constexpr std::size_t kStatementCacheCapacity = 32;

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept = default;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  static base::Result<Connection> open(const std::filesystem::path& path, OpenOptions options);

  bool is_open() const;
  // Finalises the cached statements and closes. Lent statements must be gone
  // by then; statements of their own may outlive it.
  void close();
  // For hooks and tracing; null when closed.
  sqlite3* native_handle() const;

  base::Status set_busy_timeout(int milliseconds);
  // One or more statements separated by semicolons, without results.
  base::Status execute(std::string_view sql);
  // A statement of its own, prepared for this use.
  base::Result<Statement> prepare(std::string_view sql);
  // A statement lent from the cache, prepared on first use. The same text
  // asked for again while lent gets a statement of its own.
  base::Result<Statement> statement(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  // True outside a transaction (and when closed).
  bool autocommit() const;
  base::Result<CheckpointResult> checkpoint(CheckpointMode mode);

  // The mapped text for a failure of a caller's own check on this connection.
  std::unexpected<std::string> failure(std::string_view message) const;

 private:
  explicit Connection(std::shared_ptr<detail::ConnectionState> state) : state_(std::move(state)) {}
  std::unexpected<std::string> closed() const;
  // Shared with the statements, so their failures still map after a move.
  std::shared_ptr<detail::ConnectionState> state_;
};

}  // namespace storage
