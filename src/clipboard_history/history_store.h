#pragma once
// The open history database: its folder, its SQLite connection and the
// history key that seals its values. Opening finds, proves, restores or makes
// the key; a store whose key is lost can be set aside.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "clipboard_history/history_key.h"
#include "clipboard_history/sealed_value.h"
#include "clipboard_history/sqlite_db.h"
#include "os/protect.h"

namespace os {
class Env;
}

namespace clipboard_history {

inline constexpr std::string_view kHistoryFolderName = "clipboard-history";
inline constexpr std::string_view kPreservedFolderPrefix = "clipboard-history-preserved-";
inline constexpr std::string_view kDatabaseFileName = "history.sqlite";
inline constexpr std::string_view kInitLockFileName = "history-init.lock";
inline constexpr int kBusyTimeoutMillis = 2000;

// "<local application data>/<identifier>/clipboard-history";
// "clipboard:storage-failed" without a local application-data folder.
base::Result<std::filesystem::path> clipboard_history_folder(const os::Env& env, std::string_view identifier);

class HistoryStore {
 public:
  HistoryStore(os::Env& env, os::SecretBytes key, std::filesystem::path folder, SqliteConnection connection);
  HistoryStore(HistoryStore&&) noexcept = default;
  HistoryStore& operator=(HistoryStore&&) = delete;
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;
  ~HistoryStore() { close(); }

  KeyBytes key() const { return key_.span(); }
  const std::filesystem::path& folder() const { return folder_; }
  SqliteConnection& connection() { return connection_; }
  os::Env& env() const { return *env_; }
  bool is_open() const { return connection_.is_open(); }

  // Closes the connection and zeroes the key.
  void close();

 private:
  os::Env* env_;
  os::SecretBytes key_;
  std::filesystem::path folder_;
  SqliteConnection connection_;
};

// Opens (creating when new) the store in `folder`. One opener at a time: a
// second one, in this process or another, fails at once with
// "clipboard:storage-busy".
base::Result<HistoryStore> open_clipboard_store(os::Env& env, const KeyProtection& protection,
                                                 const std::filesystem::path& folder);

// Sets the busy timeout and runs the schema script; "clipboard:storage-failed".
base::Result<HistoryStore> create_clipboard_schema(os::Env& env, SqliteConnection connection, os::SecretBytes key,
                                                   std::filesystem::path folder);

base::Result<bool> table_exists(SqliteConnection& connection, std::string_view name);

// Moves a folder whose store fails to open for a key reason to its sibling
// "clipboard-history-preserved-<ms>" and answers that path. A store that
// opens, or fails for another reason, is left alone:
// "clipboard:restart-unavailable". So is one while the protection layer has
// no master key to give a fresh store: "clipboard:master-key-refused" for a
// refused key file, "clipboard:keyring-unavailable" for a locked or absent
// keyring that holds it.
base::Result<std::filesystem::path> preserve_unreadable_history(os::Env& env, const KeyProtection& protection,
                                                                const std::filesystem::path& folder);

}  // namespace clipboard_history
