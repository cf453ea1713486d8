#pragma once
// The storage suite's fixtures: a temporary folder, connections opened on a
// file in it, and the texts of the statements a connection has prepared.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "storage/connection.h"
#include "support/temp_home.h"

namespace storage::test {

inline constexpr int kReadWriteCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

class StorageTest : public ::testing::Test {
 protected:
  std::filesystem::path db() const { return dir.path() / "store.sqlite"; }
  Connection open(OpenOptions options = {}) {
    if (options.flags == 0) options.flags = kReadWriteCreate;
    auto connection = Connection::open(db(), std::move(options));
    EXPECT_TRUE(connection.has_value()) << connection.error();
    return connection ? std::move(*connection) : Connection();
  }
  test_support::TempDir dir{"storage"};
};

// Every statement the connection holds prepared, by text.
inline std::multiset<std::string> prepared_statements(const Connection& connection) {
  std::multiset<std::string> texts;
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(connection.native_handle(), nullptr); stmt != nullptr;
       stmt = sqlite3_next_stmt(connection.native_handle(), stmt))
    texts.insert(sqlite3_sql(stmt));
  return texts;
}

}  // namespace storage::test
