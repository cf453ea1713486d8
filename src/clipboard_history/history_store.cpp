/*
 * Turns a history folder into an open HistoryStore while holding an exclusive file lock.
 * open_clipboard_store picks one sealed value from the database as a sample, and
 * resolve_history_key tries the key file and then the key_backup table against it before it
 * considers a new key. The protected blob is then stored in the backup table and, when needed, in
 * the key file; only then does the schema script run and the store take over the connection and
 * the key. preserve_unreadable_history uses the same open as its test and moves the folder away
 * when that fails for a key reason.
 */
#include "clipboard_history/history_store.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "clipboard_history/clock.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/history_key.h"
#include "os/env.h"
#include "os/fd.h"
#include "os/files.h"

namespace clipboard_history {
namespace {

namespace fs = std::filesystem;

// The whole script runs on each open, so it must be harmless on a database that is already set up.
// foreign_keys belongs to the connection, not to the file, and the ON DELETE CASCADE clauses do
// nothing without it. The two INSERT OR IGNORE lines rank only rows that have no rank yet: event 7
// without an order row gets rank 7, while a row already placed keeps its own.
constexpr std::string_view kSchemaScript =
    "PRAGMA foreign_keys=ON;"
    "PRAGMA journal_mode=DELETE;"
    "PRAGMA secure_delete=ON;"
    "PRAGMA auto_vacuum=INCREMENTAL;"
    "CREATE TABLE IF NOT EXISTS config (id INTEGER PRIMARY KEY CHECK(id=1), value BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS contents (hash TEXT PRIMARY KEY, body BLOB NOT NULL, summary BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY AUTOINCREMENT, captured_at INTEGER NOT NULL, "
    "offset_minutes INTEGER NOT NULL, kind TEXT NOT NULL, hash TEXT NOT NULL REFERENCES contents(hash), "
    "source BLOB NOT NULL, favorite INTEGER NOT NULL DEFAULT 0, used_at INTEGER);"
    "CREATE INDEX IF NOT EXISTS events_time ON events(captured_at);"
    "CREATE INDEX IF NOT EXISTS events_hash ON events(hash);"
    "CREATE TABLE IF NOT EXISTS event_notes (id INTEGER PRIMARY KEY REFERENCES events(id) ON DELETE CASCADE, "
    "body BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS phrases (id INTEGER PRIMARY KEY AUTOINCREMENT, fingerprint TEXT NOT NULL UNIQUE, "
    "body BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS history_order (id INTEGER PRIMARY KEY REFERENCES events(id) ON DELETE CASCADE, "
    "rank INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS phrase_order (id INTEGER PRIMARY KEY REFERENCES phrases(id) ON DELETE CASCADE, "
    "rank INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO history_order SELECT id,id FROM events;"
    "INSERT OR IGNORE INTO phrase_order SELECT id,id FROM phrases;"
    "CREATE INDEX IF NOT EXISTS history_order_rank ON history_order(rank);"
    "CREATE INDEX IF NOT EXISTS phrase_order_rank ON phrase_order(rank);"
    "PRAGMA user_version=3";

// One sample query: the first row's sealed value and what names its data.
base::Result<std::optional<KeyCheckSample>> sample_from(SqliteConnection& db, std::string_view table,
                                                        std::string_view sql,
                                                        std::string (*associated)(const SqliteStatement&)) {
  // A new database has none of these tables, and SQLite refuses to prepare a query on a missing
  // one. A missing table and an empty table both answer an empty optional, not an error.
  auto exists = table_exists(db, table);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::optional<KeyCheckSample>();
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<KeyCheckSample>();
  const auto value = statement->column_blob(0);
  return std::optional<KeyCheckSample>(KeyCheckSample{SealedValue(value.begin(), value.end()), associated(*statement)});
}

// Looks in config, then contents, then phrases; an error or the first sample found ends the
// search. Each kind of row brings its own associated data: a fixed string for settings, the hash
// for a summary, the id for a phrase. An empty optional means that none of the three has a row to
// test a key on.
base::Result<std::optional<KeyCheckSample>> find_key_check_sample(SqliteConnection& db) {
  auto settings = sample_from(db, "config", "SELECT value FROM config LIMIT 1",
                              [](const SqliteStatement&) { return std::string(kSettingsData); });
  if (!settings || *settings) return settings;
  auto summary = sample_from(db, "contents", "SELECT summary, hash FROM contents LIMIT 1",
                             [](const SqliteStatement& row) { return row.column_text(1); });
  if (!summary || *summary) return summary;
  return sample_from(db, "phrases", "SELECT body,id FROM phrases LIMIT 1",
                     [](const SqliteStatement& row) { return phrase_associated_data(row.column_int64(1)); });
}

// The key and the protected blob it came from.
struct ResolvedKey {
  os::SecretBytes key;
  std::vector<std::uint8_t> blob;
  bool rewrite_file = false;
};

// A missing table, a missing row and a blob over 16384 bytes all answer an empty optional. For
// this reason resolve_history_key asks again whether the table exists before it makes a new key.
base::Result<std::optional<std::vector<std::uint8_t>>> backup_blob(SqliteConnection& db) {
  auto exists = table_exists(db, "key_backup");
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::optional<std::vector<std::uint8_t>>();
  auto statement = db.prepare("SELECT protected FROM key_backup WHERE id=1 AND length(protected)<=16384");
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::vector<std::uint8_t>>();
  const auto blob = statement->column_blob(0);
  return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(blob.begin(), blob.end()));
}

// Returns the first key that unprotect_history_key accepts. Trouble with the key file does not end
// the search, since the backup may still give the key; the reason is kept in remembered and
// reported only if no key is found.
base::Result<ResolvedKey> resolve_history_key(os::Env& env, const KeyProtection& protection, SqliteConnection& db,
                                              const fs::path& folder, const std::optional<KeyCheckSample>& sample) {
  std::string remembered(kKeyMissing);
  bool file_found = false;
  const fs::path key_file = folder / kKeyFileName;
  if (auto info = env.file_info(key_file); !info) {
    if (info.error().code != ENOENT) remembered = kKeyStorage;
  } else {
    file_found = true;
    if (info->size > kMaxProtectedKeyBytes) {
      remembered = kKeyInvalid;
    } else if (auto bytes = env.read_file(key_file, kMaxProtectedKeyBytes, os::Follow::No); !bytes) {
      remembered = kKeyStorage;
    } else {
      const std::span<const std::uint8_t> blob(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
      auto key = unprotect_history_key(env, protection, blob, sample);
      if (key) return ResolvedKey{std::move(*key), std::vector<std::uint8_t>(blob.begin(), blob.end()), false};
      remembered = key.error();
    }
  }

  auto backup = backup_blob(db);
  if (!backup) return std::unexpected(backup.error());
  if (*backup) {
    auto key = unprotect_history_key(env, protection, **backup, sample);
    if (key) return ResolvedKey{std::move(*key), std::move(**backup), true};
    // The file's error wins over the backup's: with an invalid file and a mismatched backup, the
    // caller hears that the file is invalid. The backup's reason counts only when there was no
    // file.
    if (remembered == kKeyMissing) remembered = key.error();
  }

  // A new key only for a store that holds nothing a new key could not open.
  auto backup_table = table_exists(db, "key_backup");
  if (!backup_table) return std::unexpected(backup_table.error());
  // A sample, a key file or a backup table each point to an earlier key. A new key would replace
  // the stored blob and leave values sealed with the old one unreadable, so the remembered error
  // is returned instead.
  if (sample || file_found || *backup_table) return base::fail(std::move(remembered));
  auto created = create_history_key(env, protection);
  if (!created) return std::unexpected(created.error());
  return ResolvedKey{std::move(created->key), std::move(created->protected_blob), true};
}

// Keeps one row with id 1, inserted the first time and replaced in place later. It creates the
// table itself because it runs before the schema script, which does not contain key_backup.
base::Status store_key_backup(SqliteConnection& db, std::span<const std::uint8_t> blob) {
  if (auto made = db.execute("CREATE TABLE IF NOT EXISTS key_backup(id INTEGER PRIMARY KEY CHECK(id=1), "
                             "protected BLOB NOT NULL)");
      !made)
    return made;
  auto statement = db.prepare(
      "INSERT INTO key_backup VALUES(1,?1) ON CONFLICT(id) DO UPDATE SET protected=excluded.protected");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_blob(1, blob); !bound) return bound;
  return statement->run();
}

// Only these errors let preserve_unreadable_history move a folder. kKeyStorage and kStorageBusy
// are not among them, so an unreadable key file or another opener at work does not get the history
// set aside.
bool is_key_error(std::string_view error) {
  return error == kKeyMissing || error == kKeyInvalid || error == kKeyMismatch || error == kKeyUnavailable;
}

}  // namespace

base::Result<fs::path> clipboard_history_folder(const os::Env& env, std::string_view identifier) {
  auto local = env.local_app_data_dir();
  if (!local) return fail(kStorageFailed);
  return *local / identifier / kHistoryFolderName;
}

// The store owns the key and the connection but only points to env, which must outlive it.
HistoryStore::HistoryStore(os::Env& env, os::SecretBytes key, fs::path folder, SqliteConnection connection)
    : env_(&env), key_(std::move(key)), folder_(std::move(folder)), connection_(std::move(connection)) {}

// The destructor calls this as well, so it runs again after an explicit close and also on a
// moved-from store. Both steps must bear being repeated.
void HistoryStore::close() {
  connection_.close();
  key_.clear();
}

base::Result<bool> table_exists(SqliteConnection& connection, std::string_view name) {
  return query_exists(connection, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)", name);
}

base::Result<HistoryStore> create_clipboard_schema(os::Env& env, SqliteConnection connection, os::SecretBytes key,
                                                   fs::path folder) {
  if (auto timeout = connection.set_busy_timeout(kBusyTimeoutMillis); !timeout) return std::unexpected(timeout.error());
  if (auto schema = connection.execute(kSchemaScript); !schema) return std::unexpected(schema.error());
  return HistoryStore(env, std::move(key), std::move(folder), std::move(connection));
}

base::Result<HistoryStore> open_clipboard_store(os::Env& env, const KeyProtection& protection, const fs::path& folder) {
  // The folder holds the protected key and sealed data: private to the user.
  if (!os::create_private_dir(folder)) return fail(kStorageFailed);

  // Its own descriptor: flock conflicts between two opens of the file even
  // inside one process, and ends with this open either way.
  const fs::path lock_path = folder / kInitLockFileName;
  os::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail(kKeyStorage);
  // The descriptor is local, so the lock covers the work from the key search to the schema script
  // and ends when this function returns. The returned store does not hold it.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return fail(kStorageBusy);

  auto connection = SqliteConnection::open(folder / kDatabaseFileName);
  if (!connection) return std::unexpected(connection.error());
  if (auto timeout = connection->set_busy_timeout(kBusyTimeoutMillis); !timeout)
    return std::unexpected(timeout.error());

  auto sample = find_key_check_sample(*connection);
  if (!sample) return std::unexpected(sample.error());
  auto resolved = resolve_history_key(env, protection, *connection, folder, *sample);
  if (!resolved) return std::unexpected(resolved.error());
  // The database copy comes before the key file, and both before the schema script. If writing the
  // file fails for a new key, the next open finds the blob in key_backup and writes the file from
  // it.
  if (auto backup = store_key_backup(*connection, resolved->blob); !backup) return std::unexpected(backup.error());
  if (resolved->rewrite_file) {
    if (auto written = write_history_key_file(env, folder, resolved->blob); !written)
      return std::unexpected(written.error());
  }
  return create_clipboard_schema(env, std::move(*connection), std::move(resolved->key), folder);
}

base::Result<fs::path> preserve_unreadable_history(os::Env& env, const KeyProtection& protection, const fs::path& folder) {
  // A failed open has already given up its lock and its connection when it returns, so this
  // function holds nothing in the folder by the time it is renamed.
  auto store = open_clipboard_store(env, protection, folder);
  if (store) {
    store->close();
    return fail(kRestartUnavailable);
  }
  if (store.error() == kMasterKeyRefused) return fail(kMasterKeyRefused);
  if (!is_key_error(store.error())) return fail(kRestartUnavailable);
  // The fresh store needs a master key it can protect its key with; while
  // there is none to be had, the history stays where it is.
  switch (os::protection_key_state(env)) {
    case os::ProtectionKeyState::Ready:
    case os::ProtectionKeyState::Absent:
      break;
    case os::ProtectionKeyState::Refused:
      return fail(kMasterKeyRefused);
    case os::ProtectionKeyState::Locked:
    case os::ProtectionKeyState::Unreachable:
      return fail(kKeyringUnavailable);
    case os::ProtectionKeyState::Failed:
      return fail(kRestartUnavailable);
  }
  // With a trailing slash, parent_path would answer the folder itself and the target would lie
  // inside the folder being moved. For /data/clipboard-history/ the file name is empty, so one
  // step up gives /data/clipboard-history, and the target becomes a sibling such as
  // /data/clipboard-history-preserved-1700000000000.
  fs::path moved = folder.lexically_normal();
  if (!moved.has_filename()) moved = moved.parent_path();
  const fs::path target =
      moved.parent_path() / (std::string(kPreservedFolderPrefix) + std::to_string(unix_time_millis(env)));
  // Never onto an earlier set-aside folder.
  if (!env.rename_no_replace(moved, target)) return fail(kStorageFailed);
  return target;
}

}  // namespace clipboard_history
