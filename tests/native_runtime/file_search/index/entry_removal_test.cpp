/*
 * Checks that deleting entries by path or by subtree keeps the SQLite table and the in-memory
 * cache in step. Each test indexes paths through one transaction, deletes some, then compares the
 * cache with a row count read from the database file. Deletion works in chunks with one
 * transaction each, so a failure can leave earlier chunks done.
 */
#include "native_runtime/file_search/index/entry_removal.h"

#include <gtest/gtest.h>

#include "native_runtime/file_search/index/index_database.h"
#include "native_runtime/file_search/index/index_state.h"
#include "index_support.h"

namespace native_runtime::file_search {
namespace {

class EntryRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_index_storage(home.env(), home.state_home() / "file-search" / "index.sqlite", {});
    ASSERT_TRUE(opened.has_value()) << opened.error();
    storage.emplace(std::move(*opened));
  }
  // In a new database the ids follow the order of the batch, starting at 1; the tests below rely
  // on this when they look up 3, 300 or 601.
  void index(const std::vector<std::string>& paths) {
    std::vector<IndexEntry> batch;
    for (const auto& path : paths) batch.push_back(test::scanned_entry(path));
    ASSERT_TRUE(index_transaction(batch, *storage, state, 0).has_value());
  }
  // The database is opened by its path and not through the storage's connection, so only committed
  // rows are counted. The output ends with a newline.
  std::string rows() { return test::sqlite3_cli(home.state_home() / "file-search" / "index.sqlite", "SELECT count(*) FROM files"); }

  // Members are destroyed in reverse order, so the storage closes before the temporary home that
  // holds its file.
  test_support::TempHome home{"file-search-removal"};
  std::optional<IndexStorage> storage;
  IndexState state;
};

TEST_F(EntryRemoval, DeletesInChunksOf256AndCountsEveryEntry) {
  std::vector<std::string> paths;
  for (int i = 0; i < 600; ++i) paths.push_back("/r/f" + std::to_string(i));
  paths.push_back("/r/kept");
  index(paths);
  // The kept path is indexed with the others but taken off the list to delete. The remaining 600
  // split into 256, 256 and 88.
  paths.pop_back();
  const auto generation = state.cache.generation();
  test::StatementLog log(storage->connection());
  ASSERT_TRUE(delete_entries_by_path(test::shared_paths(paths), *storage, state).has_value());
  EXPECT_EQ(log.per_transaction("DELETE FROM files WHERE path=?1"), (std::vector<int>{256, 256, 88}));
  EXPECT_EQ(state.cache.generation(), generation + 600);
  EXPECT_EQ(state.cache.size(), 1u);
  EXPECT_EQ(rows(), "1\n");
  const std::size_t kept = *state.cache.find_path("/r/kept");
  EXPECT_EQ(kept, 0u);
  EXPECT_EQ(state.cache.find_id(601), kept);
}

TEST_F(EntryRemoval, MovedEntryIsFoundByPathAndId) {
  index({"/r/a", "/r/b", "/r/c"});
  ASSERT_TRUE(delete_entries_by_path(test::shared_paths({"/r/a"}), *storage, state).has_value());
  // Removing /r/a frees position 0 and the last entry, /r/c, moves there from 2, while /r/b stays
  // at 1.
  ASSERT_EQ(state.cache.find_path("/r/c"), 0u);
  EXPECT_EQ(state.cache.find_id(3), 0u);
  EXPECT_EQ(state.cache.entry(0).id, 3);
  EXPECT_EQ(state.cache.find_id(1), std::nullopt);
  EXPECT_EQ(state.cache.parent_use_count("/r"), 2u);
}

TEST_F(EntryRemoval, UncachedPathsAreDeletedFromTheDatabaseOnly) {
  index({"/r/a"});
  std::vector<IndexEntry> batch{test::scanned_entry("/r/other")};
  // Indexing through a second state puts the row into the shared database without the first cache
  // knowing it.
  IndexState other;
  ASSERT_TRUE(index_transaction(batch, *storage, other, 0).has_value());
  const auto generation = state.cache.generation();
  ASSERT_TRUE(delete_entries_by_path(test::shared_paths({"/r/other"}), *storage, state).has_value());
  EXPECT_EQ(state.cache.generation(), generation);
  EXPECT_EQ(rows(), "1\n");
}

TEST_F(EntryRemoval, AFailingChunkStaysAndEarlierChunksStayDeleted) {
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) paths.push_back("/r/f" + std::to_string(i));
  index(paths);
  // The row of /r/f299 (in the second chunk) refuses to go.
  test::sqlite3_cli(home.state_home() / "file-search" / "index.sqlite",
                    "CREATE TRIGGER keep BEFORE DELETE ON files WHEN OLD.id = 300 BEGIN SELECT RAISE(ABORT, 'no'); END");
  // The first 256 rows are committed. The second chunk holds the other 44 and rolls back as a
  // whole, so cache and table both keep 44.
  EXPECT_EQ(delete_entries_by_path(test::shared_paths(paths), *storage, state).error(), "file-search:storage");
  EXPECT_EQ(state.cache.size(), 44u);
  EXPECT_EQ(rows(), "44\n");
  EXPECT_TRUE(storage->connection().autocommit());
}

TEST_F(EntryRemoval, RemoveEntriesUnderTakesTheSubtreeByComponents) {
  index({"/r/sub/a", "/r/sub/deep/b", "/r/subway/c", "/r/d"});
  // /r/subway begins with the same text as /r/sub but is a different component, so its entry
  // stays.
  ASSERT_TRUE(remove_entries_under("/r/sub", *storage, state).has_value());
  EXPECT_EQ(state.cache.size(), 2u);
  EXPECT_TRUE(state.cache.find_path("/r/subway/c").has_value());
  EXPECT_TRUE(state.cache.find_path("/r/d").has_value());
  EXPECT_EQ(rows(), "2\n");
}

}  // namespace
}  // namespace native_runtime::file_search
