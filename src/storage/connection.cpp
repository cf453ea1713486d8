/*
 * Opens, uses and closes one SQLite connection whose handle, error mapping and statement cache sit
 * in a shared ConnectionState. Statements hold the same state, so they notice a close (db turns
 * null) and still map their failures after the Connection has moved. Each failure from an opened
 * connection passes through ConnectionState::fail, which applies the store's mapping. statement()
 * lends from the cache and marks the entry; the Statement's release clears that mark, which makes
 * the entry reusable or evictable.
 */
#include "storage/connection.h"

#include <sqlite3.h>

#include <mutex>
#include <utility>

#include "storage/connection_state.h"

namespace storage {
namespace detail {

// The Failure only views the message, so a mapping must copy what it wants to keep beyond the
// call.
std::unexpected<std::string> ConnectionState::fail(int code, std::string_view message) const {
  if (!errors) return base::fail(std::string(message));
  return base::fail(errors(Failure{code, message}));
}

// SQLite's message describes the latest call on the handle, so ask for it before making another.
// Without a handle only the generic text for the code is available.
std::unexpected<std::string> ConnectionState::fail_with_last(int code) const {
  return fail(code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

}  // namespace detail

namespace {

using detail::CachedStatement;
using detail::ConnectionState;

// Makes room for one more cached statement by finalising the least recently
// lent one that is not out; false when every one is out.
bool make_room(ConnectionState& state) {
  // Counts lent entries too. With 32 entries, of which those last lent at 2, 5 and 9 are the
  // oldest and 2 is still out, the one from 5 goes.
  if (state.cache.size() < kStatementCacheCapacity) return true;
  auto oldest = state.cache.end();
  for (auto it = state.cache.begin(); it != state.cache.end(); ++it)
    if (!it->second.lent && (oldest == state.cache.end() || it->second.last_lent < oldest->second.last_lent))
      oldest = it;
  // Finalising a lent entry would pull the statement from under its holder, so the caller prepares
  // an uncached one instead.
  if (oldest == state.cache.end()) return false;
  sqlite3_finalize(oldest->second.stmt);
  state.cache.erase(oldest);
  return true;
}

base::Result<sqlite3_stmt*> prepare_on(const ConnectionState& state, std::string_view sql, unsigned flags) {
  sqlite3_stmt* stmt = nullptr;
  const int code = sqlite3_prepare_v3(state.db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
  if (code != SQLITE_OK) {
    // A failed prepare leaves stmt null, so this does nothing and the connection's error message
    // survives for the next line.
    sqlite3_finalize(stmt);
    return state.fail_with_last(code);
  }
  // Text holding just blanks or comments compiles without error to no statement at all.
  if (stmt == nullptr) return state.fail(SQLITE_MISUSE, "empty statement");
  return stmt;
}

}  // namespace

ErrorMapping every_error_as(std::string_view code) {
  // The lambda owns a copy, so the view passed in need not outlive the call.
  return [text = std::string(code)](const Failure&) { return text; };
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // ConnectionState does not close its handle when it goes away, so the old connection must be
    // closed before its state is replaced.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

Connection::~Connection() { close(); }

base::Result<Connection> Connection::open(const std::filesystem::path& path, OpenOptions options) {
  // Nothing here reads SQLite's memory statistics, and keeping them takes a
  // global lock at every allocation. The setting only holds before the
  // library starts; a process that started it earlier keeps the statistics.
  static std::once_flag configured;
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  auto state = std::make_shared<ConnectionState>();
  state->errors = std::move(options.errors);
  // From here the Connection owns the handle, so each early return below closes it through the
  // destructor.
  Connection connection(state);
  const int code = sqlite3_open_v2(path.c_str(), &state->db, options.flags, nullptr);
  if (code != SQLITE_OK) {
    // The open answers the primary code only.
    auto failed = state->fail_with_last(state->db != nullptr ? sqlite3_extended_errcode(state->db) : code);
    // SQLite usually hands out a handle even when the open fails. The text was taken first because
    // it is read from that handle.
    connection.close();
    return failed;
  }
  // Later failures then reach the mapping with extended codes, without a separate query for each.
  sqlite3_extended_result_codes(state->db, 1);
  // Set before the setup runs, so that setup statements already wait for a locked database.
  if (options.busy_timeout_millis)
    if (auto set = connection.set_busy_timeout(*options.busy_timeout_millis); !set) return std::unexpected(set.error());
  if (!options.setup.empty())
    if (auto ran = connection.execute(options.setup); !ran) return std::unexpected(ran.error());
  return connection;
}

// False both for a default-constructed or moved-from connection (no state) and for a closed one
// (state without handle).
bool Connection::is_open() const { return state_ != nullptr && state_->db != nullptr; }

void Connection::close() {
  if (!is_open()) return;
  for (auto& [sql, cached] : state_->cache) sqlite3_finalize(cached.stmt);
  state_->cache.clear();
  // Statements of their own keep a closed connection as a zombie until they go.
  sqlite3_close_v2(std::exchange(state_->db, nullptr));
}

sqlite3* Connection::native_handle() const { return state_ != nullptr ? state_->db : nullptr; }

base::Status Connection::set_busy_timeout(int milliseconds) {
  if (!is_open()) return closed();
  if (const int code = sqlite3_busy_timeout(state_->db, milliseconds); code != SQLITE_OK)
    return state_->fail_with_last(code);
  return base::ok();
}

base::Status Connection::execute(std::string_view sql) {
  if (!is_open()) return closed();
  // sqlite3_exec needs a terminated string, which a view does not promise.
  const std::string text(sql);
  char* message = nullptr;
  const int code = sqlite3_exec(state_->db, text.c_str(), nullptr, nullptr, &message);
  if (code == SQLITE_OK) return base::ok();
  // Copied before the free below, since SQLite allocated the message. Statements ahead of the
  // failing one have already run.
  const std::string reason = message != nullptr ? message : sqlite3_errmsg(state_->db);
  sqlite3_free(message);
  return state_->fail(code, reason);
}

base::Result<Statement> Connection::prepare(std::string_view sql) {
  if (!is_open()) return closed();
  auto stmt = prepare_on(*state_, sql, 0);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return Statement(state_, *stmt, nullptr);
}

base::Result<Statement> Connection::statement(std::string_view sql) {
  if (!is_open()) return closed();
  ConnectionState& state = *state_;
  // A running counter serves as the clock for last_lent, so the order of lendings does not depend
  // on real time.
  ++state.lendings;
  const auto found = state.cache.find(sql);
  if (found != state.cache.end() && !found->second.lent) {
    found->second.lent = true;
    found->second.last_lent = state.lendings;
    return Statement(state_, found->second.stmt, &found->second);
  }
  auto stmt = prepare_on(state, sql, SQLITE_PREPARE_PERSISTENT);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // Room is made only after the prepare succeeded, so faulty SQL evicts nothing. The null entry
  // pointer makes the Statement finalise its handle itself.
  if (found != state.cache.end() || !make_room(state)) return Statement(state_, *stmt, nullptr);
  // Statements keep a pointer to their entry; std::map leaves it valid while other entries come
  // and go, and make_room spares lent ones.
  auto& cached = state.cache.emplace(std::string(sql), CachedStatement{*stmt, true, state.lendings}).first->second;
  return Statement(state_, *stmt, &cached);
}

std::int64_t Connection::last_insert_rowid() const {
  return is_open() ? sqlite3_last_insert_rowid(state_->db) : 0;
}

bool Connection::autocommit() const { return !is_open() || sqlite3_get_autocommit(state_->db) != 0; }

base::Result<CheckpointResult> Connection::checkpoint(CheckpointMode mode) {
  if (!is_open()) return closed();
  int sqlite_mode = SQLITE_CHECKPOINT_PASSIVE;
  switch (mode) {
    case CheckpointMode::Passive:
      sqlite_mode = SQLITE_CHECKPOINT_PASSIVE;
      break;
    case CheckpointMode::Full:
      sqlite_mode = SQLITE_CHECKPOINT_FULL;
      break;
    case CheckpointMode::Restart:
      sqlite_mode = SQLITE_CHECKPOINT_RESTART;
      break;
    case CheckpointMode::Truncate:
      sqlite_mode = SQLITE_CHECKPOINT_TRUNCATE;
      break;
  }
  CheckpointResult result;
  const int code =
      sqlite3_wal_checkpoint_v2(state_->db, nullptr, sqlite_mode, &result.log_frames, &result.checkpointed_frames);
  // Busy is an answer, not a failure: the frames copied so far stay copied.
  if ((code & 0xff) == SQLITE_BUSY) {
    result.busy = true;
    return result;
  }
  if (code != SQLITE_OK) return state_->fail_with_last(code);
  return result;
}

std::unexpected<std::string> Connection::failure(std::string_view message) const {
  // Without a state there is no mapping to ask, so the message goes out as it is.
  if (state_ == nullptr) return base::fail(std::string(message));
  return state_->fail(SQLITE_ERROR, message);
}

std::unexpected<std::string> Connection::closed() const {
  if (state_ == nullptr) return base::fail(std::string(detail::kClosedMessage));
  return state_->fail(SQLITE_MISUSE, detail::kClosedMessage);
}

}  // namespace storage
