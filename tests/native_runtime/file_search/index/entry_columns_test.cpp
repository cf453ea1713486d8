// The cache's columns against a plain model: random upserts, replacements and
// removals keep every path, id, field and count where a map of whole entries
// has them, across table growth, backward-shift deletion and name compaction.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "native_runtime/file_search/index/entry_cache.h"
#include "pinyin/pinyin.h"

namespace native_runtime::file_search {
namespace {

// Holds the expected contents in both directions; the two maps must be changed together, since ids
// are looked up here to keep them unique.
struct Model {
  std::map<std::string, IndexEntry> by_path;
  std::map<std::int64_t, std::string> path_of_id;
};

// Looks up every model path and checks all columns at the position found. Equal sizes plus every
// model path being present rule out leftover entries in the cache. The extension and parent counts
// are recomputed from the model, so a missed decrement after a replacement shows up.
void expect_same(const EntryCache& cache, const Model& model) {
  ASSERT_EQ(cache.size(), model.by_path.size());
  std::map<std::string, std::uint64_t, std::less<>> extensions;
  std::map<std::string, std::uint64_t> parents;
  for (const auto& [path, expected] : model.by_path) {
    const auto position = cache.find_path(path);
    ASSERT_TRUE(position.has_value()) << path;
    EXPECT_EQ(cache.path(*position), path);
    EXPECT_EQ(cache.name(*position), expected.name);
    // The summary is computed afresh from the expected name, which reveals one left behind when an
    // entry moved or was renamed.
    EXPECT_EQ(cache.name_summary(*position), pinyin_text_summary(expected.name.data(), expected.name.size()));
    EXPECT_EQ(cache.parent(*position), *expected.parent);
    EXPECT_EQ(cache.extension(*position), expected.extension);
    EXPECT_EQ(cache.size_of(*position), expected.size);
    EXPECT_EQ(cache.modified(*position), expected.modified);
    EXPECT_EQ(cache.scanned(*position), expected.scanned);
    // The id table must lead to the same position as the path table.
    EXPECT_EQ(cache.find_id(expected.id), position) << expected.id;
    const IndexEntry copy = cache.entry(*position);
    EXPECT_EQ(*copy.path, path);
    EXPECT_EQ(*copy.parent, *expected.parent);
    ++extensions[expected.extension];
    ++parents[*expected.parent];
  }
  EXPECT_EQ(cache.extension_counts(), extensions);
  EXPECT_EQ(cache.parent_count(), parents.size());
  for (const auto& [parent, uses] : parents) EXPECT_EQ(cache.parent_use_count(parent), uses);
}

TEST(EntryColumns, RandomChangesMatchAModelOfWholeEntries) {
  // The fixed seed repeats the same sequence on each run of a build, so a failure can be
  // reproduced.
  std::mt19937 random(7);
  // The list mixes the root, a doubled slash, an invalid byte and multibyte text. The separator is
  // added only half the time, so "/srv" and "README" can also join as "/srvREADME", whose parent
  // is the root.
  const std::vector<std::string> folders{"/", "/srv", "/srv/deep/er", "//twice", "/bad\xFF/x", "/中文/目录"};
  // With one to three digits appended, the 252-byte leaf gives names of 253 to 255 bytes and the
  // next one 257 to 259, on both sides of 255.
  const std::vector<std::string> leaves{"a.txt", "B.PDF", "README", "\xE4\xBD\xA0.md", "bad\xFE.jpg", ".hidden",
                                        "long_name_with_many_letters_in_it.tar.gz", std::string(252, 'm'),
                                        std::string(254, 'o') + ".x", std::string(600, 'p')};
  EntryCache cache;
  Model model;
  std::int64_t next_id = 1;
  // Times and sizes beyond 32 bits live beside their columns and must follow
  // moves.
  const std::vector<std::uint64_t> times{0, 8, 4294967295ull, 4294967296ull, 1ull << 40};
  // So do ids beyond 32 bits: every third id is one.
  const auto id_of = [](std::int64_t n) { return n % 3 == 0 ? n + (std::int64_t{1} << 40) : n; };
  for (int step = 0; step < 20000; ++step) {
    const std::string path = folders[random() % folders.size()] + (random() % 2 ? "/" : "") +
                             leaves[random() % leaves.size()] + std::to_string(random() % 300);
    if (random() % 4 == 0) {
      const auto known = model.by_path.find(path);
      EXPECT_EQ(cache_remove_path(cache, path), known != model.by_path.end());
      if (known != model.by_path.end()) {
        // The id must be erased first, because it is read through the iterator that the next line
        // invalidates.
        model.path_of_id.erase(known->second.id);
        model.by_path.erase(known);
      }
      continue;
    }
    // One time in five on average the previous number is used again, which gives either a
    // replacement with an unchanged id or a clash with another path, settled below.
    auto built = make_index_entry(path, random() % 3 ? std::optional<std::uint64_t>(random() % 4 ? random() % 50 : times[random() % times.size()])
                                                : std::nullopt,
                                  random() % 3 ? std::optional<std::uint64_t>(times[random() % times.size()]) : std::nullopt,
                                  id_of(random() % 5 == 0 ? next_id - 1 : next_id), random() % 2 == 0);
    ASSERT_TRUE(built.has_value());
    if (random() % 10 == 0) built->parent = std::make_shared<const std::string>("/given/elsewhere");
    // An id may already belong to another path; the model keeps ids unique.
    if (const auto owner = model.path_of_id.find(built->id); owner != model.path_of_id.end() && owner->second != path)
      built->id = id_of(next_id);
    ++next_id;
    const auto before = cache.generation();
    const auto known = model.by_path.find(path);
    // This has to be worked out before the model is updated. Name and extension are left out
    // because both follow from the path, which is equal here; the parent is compared because it
    // may have been replaced above.
    const bool same = known != model.by_path.end() && known->second.id == built->id &&
                      known->second.size == built->size && known->second.modified == built->modified &&
                      known->second.scanned == built->scanned && *known->second.parent == *built->parent;
    cache_upsert(cache, *built);
    EXPECT_EQ(cache.generation(), same ? before : before + 1);
    // The old id goes before the new one is stored; in the other order an unchanged id would be
    // erased right after being set.
    if (known != model.by_path.end()) model.path_of_id.erase(known->second.id);
    model.path_of_id[built->id] = path;
    model.by_path.insert_or_assign(path, *built);
    // A full comparison walks every entry, so it is made only on ten of the 20000 steps.
    if (step % 2000 == 0) expect_same(cache, model);
  }
  expect_same(cache, model);
  cache.shrink_to_fit();
  expect_same(cache, model);
  // The loop walks a copy because its body erases from the model. Binding to a member of the
  // temporary keeps that copy alive until the loop ends, and the path stays valid after the erase.
  for (const auto& [path, entry] : Model(model).by_path) {
    ASSERT_TRUE(cache_remove_path(cache, path));
    model.by_path.erase(path);
  }
  model.path_of_id.clear();
  expect_same(cache, model);
  EXPECT_EQ(cache.find_id(1), std::nullopt);
}

TEST(EntryColumns, RenamedEntriesSurviveArenaCompaction) {
  EntryCache cache;
  const std::string long_stem(200, 'n');
  for (int round = 0; round < 12; ++round)
    for (int i = 0; i < 800; ++i) {
      IndexEntry entry = make_index_entry("/r/f" + std::to_string(i), 1, 1, i + 1, false).value();
      // Each round gives the same 800 paths and ids a new name, so the names of earlier rounds
      // become dead bytes that compaction has to reclaim.
      entry.name = long_stem + std::to_string(round) + "-" + std::to_string(i);
      cache_upsert(cache, entry);
    }
  ASSERT_EQ(cache.size(), 800u);
  for (int i = 0; i < 800; ++i) {
    const auto position = cache.find_path("/r/f" + std::to_string(i));
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(cache.name(*position), long_stem + "11-" + std::to_string(i));
  }
  // 12 rounds of 800 names of about 200 bytes, of which one round is live
  // (2 MB of names kept would fail).
  cache.shrink_to_fit();
  // The limit is 672,000 bytes, four times one live round of 168,000, which leaves room for the
  // other columns and tables.
  EXPECT_LT(cache.memory_bytes(), 800u * 210u * 4u);
}

TEST(EntryColumns, NamesOfEveryLengthComeBackWhole) {
  EntryCache cache;
  // The lengths surround 255 and reach 65535, the largest values that fit in one and two bytes.
  // Each entry is filled with its own letter, 'a' to 'j', so bytes taken from a neighbour would be
  // noticed.
  const std::vector<std::size_t> lengths{0, 1, 253, 254, 255, 256, 257, 4000, 65534, 65535};
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    IndexEntry entry = make_index_entry("/n/f" + std::to_string(i), 1, 1, static_cast<std::int64_t>(i) + 1, false).value();
    entry.name = std::string(lengths[i], static_cast<char>('a' + i));
    cache_upsert(cache, entry);
  }
  // Longer names keep their first 65535 bytes.
  IndexEntry longest = make_index_entry("/n/longest", 1, 1, 100, false).value();
  longest.name = std::string(70000, 'z');
  cache_upsert(cache, longest);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const auto position = cache.find_path("/n/f" + std::to_string(i));
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(cache.name(*position), std::string(lengths[i], static_cast<char>('a' + i))) << lengths[i];
  }
  EXPECT_EQ(cache.name(cache.find_path("/n/longest").value()), std::string(65535, 'z'));
}

TEST(EntryColumns, PlainPathsCostNoCopyOfTheirOwn) {
  EntryCache cache;
  for (int i = 0; i < 20000; ++i)
    cache_upsert(cache, make_index_entry("/data/folder/file-" + std::to_string(i) + ".txt", 1, 1, i + 1, false).value());
  cache.shrink_to_fit();
  // Name bytes (about 14), fixed columns and two position tables: nothing
  // near a copy of the path per entry.
  EXPECT_LT(cache.memory_bytes() / cache.size(), 100u);
}

}  // namespace
}  // namespace native_runtime::file_search
