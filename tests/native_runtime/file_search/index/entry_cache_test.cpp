/*
 * Drives the entry cache through upserts and removals by path and checks positions, ids, parent
 * and extension counts, and the generation. The generation counts effective changes: an upsert
 * that alters nothing leaves it alone. The helper fixes the modified time at 5, so equal arguments
 * build equal entries.
 */
#include "native_runtime/file_search/index/entry_cache.h"

#include <gtest/gtest.h>

namespace native_runtime::file_search {
namespace {

IndexEntry entry(std::string path, std::int64_t id, std::optional<std::uint64_t> size = 1, bool scanned = false) {
  return make_index_entry(std::move(path), size, 5, id, scanned).value();
}

TEST(EntryCache, EqualUpsertChangesNothingAndScannedCountsAsAChange) {
  // Starting from 7, the insert gives 8, the equal upsert stays at 8, setting scanned gives 9 and
  // losing the size gives 10, all for a single entry.
  EntryCache cache(7);
  cache_upsert(cache, entry("/srv/a.txt", 1));
  EXPECT_EQ(cache.generation(), 8u);
  cache_upsert(cache, entry("/srv/a.txt", 1));
  EXPECT_EQ(cache.generation(), 8u);
  cache_upsert(cache, entry("/srv/a.txt", 1, 1, true));
  EXPECT_EQ(cache.generation(), 9u);
  EXPECT_TRUE(cache.entry(0).scanned);
  cache_upsert(cache, entry("/srv/a.txt", 1, std::nullopt, true));
  EXPECT_EQ(cache.generation(), 10u);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(EntryCache, ParentsAreSharedAndCounted) {
  EntryCache cache;
  cache_upsert(cache, entry("/srv/a.txt", 1));
  cache_upsert(cache, entry("/srv/b.txt", 2));
  EXPECT_EQ(cache.parent_use_count("/srv"), 2u);
  EXPECT_EQ(cache.entry(0).parent.get(), cache.entry(1).parent.get());
  EXPECT_TRUE(cache_remove_path(cache, "/srv/a.txt"));
  EXPECT_EQ(cache.parent_use_count("/srv"), 1u);
  EXPECT_TRUE(cache_remove_path(cache, "/srv/b.txt"));
  // A parent disappears from the table with its last entry, and does not linger with a count of
  // zero.
  EXPECT_EQ(cache.parent_count(), 0u);
  EXPECT_FALSE(cache_remove_path(cache, "/srv/b.txt"));
}

TEST(EntryCache, ReplacingMovesExtensionAndParentCounts) {
  EntryCache cache;
  cache_upsert(cache, entry("/srv/a.txt", 1));
  cache_upsert(cache, entry("/srv/README", 2));
  // The path stays but the id, extension and parent change, so the old counts must be taken from
  // the stored entry. The one use of /srv left is README, which also accounts for the empty
  // extension.
  IndexEntry changed = entry("/srv/a.txt", 3);
  changed.extension = "md";
  changed.parent = std::make_shared<const std::string>("/elsewhere");
  cache_upsert(cache, changed);
  EXPECT_EQ(cache.extension_counts(), (std::map<std::string, std::uint64_t, std::less<>>{{"", 1}, {"md", 1}}));
  EXPECT_EQ(cache.parent_use_count("/srv"), 1u);
  EXPECT_EQ(cache.parent_use_count("/elsewhere"), 1u);
  EXPECT_EQ(cache.find_id(1), std::nullopt);
  EXPECT_EQ(cache.find_id(3), 0u);
  EXPECT_EQ(cache.find_path("/srv/a.txt"), 0u);
}

TEST(EntryCache, SwapRemovalKeepsBothIndexes) {
  EntryCache cache;
  for (int i = 0; i < 4; ++i) cache_upsert(cache, entry("/d/f" + std::to_string(i) + ".txt", 10 + i));
  const auto before = cache.generation();
  // The entries f0 to f3 sit at positions 0 to 3 with ids 10 to 13. Removing f1 moves the last
  // one, f3, from 3 to 1, and both lookups must follow it.
  ASSERT_TRUE(cache_remove_path(cache, "/d/f1.txt"));
  EXPECT_EQ(cache.generation(), before + 1);
  ASSERT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.find_path("/d/f3.txt"), 1u);
  EXPECT_EQ(cache.find_id(13), 1u);
  EXPECT_EQ(*cache.entry(1).path, "/d/f3.txt");
  EXPECT_EQ(cache.find_path("/d/f1.txt"), std::nullopt);
  EXPECT_EQ(cache.find_id(11), std::nullopt);
  EXPECT_EQ(cache.extension_counts().at("txt"), 3u);
  ASSERT_TRUE(cache_remove_path(cache, "/d/f3.txt"));  // not the last: f2 moves in
  ASSERT_TRUE(cache_remove_path(cache, "/d/f2.txt"));  // the last one
  EXPECT_EQ(cache.find_id(10), 0u);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(EntryCache, EntriesWithoutNameOrParentAreNotBuilt) {
  EXPECT_FALSE(make_index_entry("/", 1, 1, 1, false).has_value());
  EXPECT_FALSE(make_index_entry("relative", 1, 1, 1, false).has_value());
  // 0xFF is not valid UTF-8, so the name shows U+FFFD in its place, while the path keeps the raw
  // byte.
  const IndexEntry built = make_index_entry("/srv/R\xFF.PDF", std::nullopt, 3, 9, true).value();
  EXPECT_EQ(built.name, "R\xEF\xBF\xBD.PDF");
  EXPECT_EQ(built.extension, "pdf");
  EXPECT_EQ(*built.parent, "/srv");
  EXPECT_EQ(*built.path, "/srv/R\xFF.PDF");
}

}  // namespace
}  // namespace native_runtime::file_search
