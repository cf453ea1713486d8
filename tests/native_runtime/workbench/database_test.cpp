/*
 * Tests the workbench's SQLite store and the path and time helpers beside it. The database tests
 * open the store through the fixture and then look at the same workbench.sqlite from outside: its
 * schema text, its permission bits, or a second raw connection that holds the write lock. The
 * folder and helper tests at the end need no database and compare results with literal answers.
 * Errors are compared as exact text, so rewording a message fails a test here.
 */
#include "native_runtime/workbench/database.h"

#include <sqlite3.h>

#include <chrono>
#include <random>
#include <thread>

#include "native_runtime/workbench/documents/content_index.h"
#include "workbench_support.h"

namespace workbench_test {
namespace {

namespace wb = ::native_runtime::workbench;
using namespace std::chrono_literals;

class DatabaseTest : public WorkbenchTest {};

TEST_F(DatabaseTest, AFreshFolderGetsThePrivateFolderTheFileAndTheSchema) {
  const fs::path folder = app_data();
  auto made = wb::ensure_app_data_dir(folder);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, folder);
  // The mask keeps the nine rwx bits, so a set-id or sticky bit does not disturb the comparison
  // with 0700.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  // An error handed in place of a folder comes back unchanged, so a caller can pass on a failed
  // folder lookup without checking it first.
  EXPECT_EQ(error_text(wb::ensure_app_data_dir(base::fail("no data folder"))), "no data folder");

  {
    // The scope closes this connection before the file is examined and opened a second time below.
    auto db = database();
    auto mode = db.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode && mode->step().value());
    EXPECT_EQ(mode->column_text(0), "wal");
    // rowid order is the order of creation. SQLite keeps the text of a CREATE TABLE, so even a
    // changed space after a comma fails the comparison.
    auto schema = db.prepare("SELECT name, sql FROM sqlite_master ORDER BY rowid");
    ASSERT_TRUE(schema);
    std::vector<std::string> tables;
    while (schema->step().value()) {
      const std::string name = schema->column_text(0);
      // AUTOINCREMENT makes SQLite add its own sqlite_sequence table, and the text primary keys
      // add sqlite_autoindex entries. Neither belongs to the expected schema.
      if (name.starts_with("sqlite_")) continue;
      tables.push_back(name + ": " + schema->column_text(1));
    }
    EXPECT_EQ(tables, (std::vector<std::string>{
                          "documents: CREATE TABLE documents(path TEXT PRIMARY KEY, root TEXT NOT NULL, name TEXT NOT "
                          "NULL, bytes INTEGER NOT NULL, modified INTEGER NOT NULL, text TEXT NOT NULL, truncated "
                          "INTEGER NOT NULL)",
                          "folder_seen: CREATE TABLE folder_seen(rule TEXT NOT NULL,path TEXT NOT NULL,stamp TEXT NOT "
                          "NULL,state TEXT NOT NULL,PRIMARY KEY(rule,path))",
                          "folder_history: CREATE TABLE folder_history(id INTEGER PRIMARY KEY AUTOINCREMENT,rule TEXT "
                          "NOT NULL,path TEXT NOT NULL,state TEXT NOT NULL,message TEXT NOT NULL,output TEXT NOT "
                          "NULL,created INTEGER NOT NULL)"}));
    // The busy timeout is in milliseconds and belongs to the connection, not the file, so it has
    // to be set on every open.
    EXPECT_EQ(count(db, "PRAGMA busy_timeout"), 5000);
    ASSERT_TRUE(db.execute("INSERT INTO folder_seen VALUES('r','/p','1:2','baseline')"));
  }
  EXPECT_EQ(fs::status(folder / "workbench.sqlite").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Opening again keeps the rows.
  auto again = database();
  EXPECT_EQ(count(again, "SELECT count(*) FROM folder_seen"), 1);
}

// A writer waits on another connection's lock, up to five seconds.
TEST_F(DatabaseTest, AWriteWaitsForALockUpToFiveSeconds) {
  auto db = database();
  sqlite3* holder = nullptr;
  // The raw connection skips the workbench's own setup. It can open the file because database()
  // has already created it.
  ASSERT_EQ(sqlite3_open((app_data() / "workbench.sqlite").c_str(), &holder), SQLITE_OK);
  const auto insert = [&] { return db.execute("INSERT INTO folder_seen VALUES('r','/p','1:2','baseline')"); };

  // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until its first
  // statement.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The lock goes after 1 s, well inside the 5 s timeout, so the insert waits and then succeeds.
  // The join comes before the main thread uses this connection again.
  std::thread release([holder] {
    std::this_thread::sleep_for(1s);
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  });
  EXPECT_TRUE(insert());
  release.join();

  // Held for as long as the write waits: it gives up after its timeout.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  // The same key is already stored, but the lock is refused before the key is checked, so the
  // error is about the lock and not a constraint.
  EXPECT_EQ(error_text(insert()), "database is locked");
  // Only a lower bound is tested, half a second under the timeout, so a slow machine cannot fail
  // it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

TEST_F(DatabaseTest, AFileThatIsNoDatabaseStopsOnlyTheDatabaseActions) {
  fs::create_directories(app_data());
  std::string noise(4096, '\0');
  // The fixed seed gives the same bytes on every run. The file must not be empty, since SQLite
  // takes an empty file for a new database.
  std::mt19937 random(7);
  for (auto& c : noise) c = static_cast<char>(random());
  write(app_data() / "workbench.sqlite", noise);
  write(docs() / "a.md", "alpha");

  const auto ask = [&](Json request) {
    auto answer = wb::documents::handle_document_index_request(env(), app_data(), request);
    return answer ? answer->dump() : "error " + answer.error();
  };
  // Status needs the index and fails on the damaged file, while scan and inspect read only the
  // folders and still answer.
  EXPECT_EQ(ask({{"action", "status"}}), "error file is not a database");
  EXPECT_NE(ask({{"action", "scan"}, {"root", docs().string()}}).find("a.md"), std::string::npos);
  EXPECT_NE(ask({{"action", "inspect"}, {"paths", {(docs() / "a.md").string()}}}).find("a.md"), std::string::npos);
}

TEST_F(DatabaseTest, CanonicalFoldersAndTheirErrors) {
  fs::create_directories(docs() / "sub");
  write(docs() / "file.txt", "x");
  fs::create_directory_symlink(docs() / "sub", outside() / "link");
  // The null byte case needs the explicit length 2, or the string would end before it. A missing
  // folder gives the system's error, while an existing file gives the workbench's own. Dots and
  // links are resolved, so both of the last two cases end at the same real folder.
  const struct {
    std::string given;
    std::string expected;
  } cases[] = {
      {"relative", "error Choose an absolute folder path"},
      {"", "error Choose an absolute folder path"},
      {docs().string() + std::string("\0x", 2), "error Choose an absolute folder path"},
      {(docs() / "missing").string(), "error No such file or directory (os error 2)"},
      {(docs() / "file.txt").string(), "error Folder does not exist"},
      {(docs() / "sub" / ".." / "sub").string(), (docs() / "sub").string()},
      {(outside() / "link").string(), (docs() / "sub").string()},
  };
  for (const auto& c : cases) {
    auto folder = wb::canonicalize_folder(env(), c.given);
    EXPECT_EQ(folder ? *folder : "error " + folder.error(), c.expected) << c.given;
  }
}

TEST_F(DatabaseTest, MillisecondsSince1970AndPathContainment) {
  os::FileInfo info;
  info.modified_ns = 1'700'000'000'123'999'999;
  // The rest below a millisecond is cut off, not rounded: 123,999,999 ns past the second counts as
  // 123 ms.
  EXPECT_EQ(wb::modified_millis(info), 1'700'000'000'123u);
  info.modified_ns = -5'000'000'000;
  // A time before 1970 becomes 0 instead of wrapping round to a huge unsigned number.
  EXPECT_EQ(wb::modified_millis(info), 0u);

  EXPECT_TRUE(wb::path_contains("/p/Photos", "/p/Photos"));
  EXPECT_TRUE(wb::path_contains("/p/Photos", "/p/Photos/a/b"));
  // Containment goes by whole path components; a bare prefix test would accept Photos2 here.
  EXPECT_FALSE(wb::path_contains("/p/Photos", "/p/Photos2"));
  EXPECT_FALSE(wb::path_contains("/p/Photos/a", "/p/Photos"));
  // The root already ends in a slash, so adding another before comparing would wrongly refuse this
  // path.
  EXPECT_TRUE(wb::path_contains("/", "/anything"));
  EXPECT_EQ(wb::file_name_of("/a/b.md"), "b.md");
  EXPECT_EQ(wb::file_name_of("/"), "");
}

}  // namespace
}  // namespace workbench_test
