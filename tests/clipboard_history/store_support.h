/*
 * Gives tests a disposable profile and ways to inspect its history store without going through the
 * store's own interface. StoreTest opens the store in SetUp, so its store() and db() may be used
 * only after that has succeeded; Profile::db() opens a separate connection to the same database.
 * The query helpers accept either connection. They and run_tool report trouble as a non-fatal test
 * failure and return a fallback value, so the calling test continues.
 */
#pragma once
// A temporary profile with a clipboard history folder, the store opened in
// it, and outside views of what the store wrote: the history key as the
// protection layer gives it back, raw SQL on the database, and the outside
// programs (sqlite3, openssl, python3, identify) that check it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clipboard_history/history_store.h"
#include "clipboard_history/history_key.h"
#include "clipboard_history/sqlite_db.h"
#include "key_protection_support.h"
#include "native_runtime/core/protected_key/protected_data.h"
#include "os/process.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace clipboard_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string text_of(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    // The high four bits come first, so 0xAF gives "af", and each byte always takes two digits.
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

inline ToolRun run_tool(const std::string& program, std::vector<std::string> args, std::string_view input = {},
                        std::vector<std::pair<std::string, std::string>> env = {}) {
  os::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.env_set = std::move(env);
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  auto ran = os::run_with_deadline(options, std::chrono::seconds(60), input);
  // A run that gives no result, for whatever reason, is recorded as a failure and returns code -1
  // with empty output.
  if (!ran) {
    ADD_FAILURE() << program << ": " << ran.error();
    return {};
  }
  // A run without an exit code also gives -1, so a comparison with 0 fails.
  const int code = ran->status && ran->status->code ? *ran->status->code : -1;
  return {code, ran->stdout_bytes, ran->stderr_bytes};
}

// The history folder of one temporary profile.
class Profile {
 public:
  explicit Profile(std::string_view purpose = "clipboard")
      : home_(purpose), folder_(*clipboard_history::clipboard_history_folder(home_.env(), "com.plovarix.desktop")) {}

  test_support::TempHome& home() { return home_; }
  os::SystemEnv& env() { return home_.env(); }
  const fs::path& folder() const { return folder_; }
  fs::path file(std::string_view name) const { return folder_ / name; }

  // The Result is passed on unchecked, so a test can also examine a refused open.
  base::Result<clipboard_history::HistoryStore> open() { return clipboard_history::open_clipboard_store(env(), *user_key_protection(), folder_); }

  // The 32-byte key, from the key file through the protection layer.
  Bytes history_key() {
    const std::string blob = test_support::read_text(file(clipboard_history::kKeyFileName));
    auto key = native_runtime::core::protected_key::dpapi_transform(
        env(), bytes_of(blob), native_runtime::core::protected_key::ProtectDirection::Unprotect);
    EXPECT_TRUE(key) << (key ? "" : key.error());
    // The expectation above does not stop the test; an empty key is returned instead of reading a
    // missing one.
    if (!key) return {};
    return Bytes(key->data(), key->data() + key->size());
  }

  // A connection of the test's own to the database.
  clipboard_history::SqliteConnection db() {
    auto connection = clipboard_history::SqliteConnection::open(file(clipboard_history::kDatabaseFileName));
    EXPECT_TRUE(connection);
    if (connection) {
      // The store may hold a lock on the same database, so this connection waits for a while
      // before giving up.
      base::ignore_result(connection->set_busy_timeout(2000), "the queries that follow fail on a broken connection");
      // SQLite keeps this setting per connection, so the store's own setting does not carry over
      // to this one.
      base::ignore_result(connection->execute("PRAGMA foreign_keys=ON"),
                          "the queries that follow fail on a broken connection");
    }
    return std::move(*connection);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // With an error code the iterator does not throw on a folder it cannot open, and the list
    // stays empty.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_, error)) out.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare the whole list.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  // Must stay declared before folder_, whose initializer calls home_.env(): members are built in
  // declaration order.
  test_support::TempHome home_;
  fs::path folder_;
};

// A test with the store of its own profile open.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = profile_.open();
    ASSERT_TRUE(opened) << opened.error();
    store_.emplace(std::move(*opened));
  }

  clipboard_history::HistoryStore& store() { return *store_; }
  clipboard_history::SqliteConnection& db() { return store_->connection(); }

  // Declared before store_, so the store is destroyed first, while its profile still exists.
  Profile profile_;
  std::optional<clipboard_history::HistoryStore> store_;
};

// Runs SQL through the sqlite3 program: an outside writer and reader.
inline std::string sqlite_cli(const fs::path& database, const std::string& sql) {
  // The SQL goes in through standard input, so one run can take several statements.
  const ToolRun ran = run_tool("sqlite3", {database.string()}, sql);
  EXPECT_EQ(ran.code, 0) << ran.err;
  return ran.out;
}

// A single integer answer of `sql`.
inline std::int64_t query(clipboard_history::SqliteConnection& db, const std::string& sql) {
  // The answer has two layers: the outer one is empty when the query fails, the inner one when
  // there is no value. Either case fails the expectation and returns -1.
  auto value = clipboard_history::query_int64(db, sql);
  EXPECT_TRUE(value && *value) << sql;
  return value && *value ? **value : -1;
}

inline std::vector<std::int64_t> query_ids(clipboard_history::SqliteConnection& db, const std::string& sql) {
  std::vector<std::int64_t> ids;
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement) << sql;
  if (!statement) return ids;
  while (true) {
    auto row = statement->step();
    EXPECT_TRUE(row);
    // Ends the loop both after the last row and on an error; only the error fails the expectation
    // above. Ids read before it are still returned.
    if (!row || !*row) break;
    ids.push_back(statement->column_int64(0));
  }
  return ids;
}

inline Bytes query_blob(clipboard_history::SqliteConnection& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement) << sql;
  if (!statement) return {};
  auto row = statement->step();
  EXPECT_TRUE(row && *row) << sql;
  if (!row || !*row) return {};
  const auto blob = statement->column_blob(0);
  // Copied because SQLite's blob memory belongs to the statement, which ends with this function.
  return Bytes(blob.begin(), blob.end());
}

}  // namespace clipboard_test
