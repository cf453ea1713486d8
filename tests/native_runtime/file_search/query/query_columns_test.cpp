// What the pass reads from the cache's columns instead of the entries
// themselves (the names' order keys, the entries' hashes, the extension
// list, the folders' grams) against the entries: the keys never contradict
// the order, and a cache changed every way (removals, folders emptied and
// their slots taken by other texts, new values, stale marks) answers random
// queries as the one-pass reference over its records does.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "native_runtime/file_search/query/entry_fingerprint.h"
#include "native_runtime/file_search/query/query_execution.h"
#include "native_runtime/file_search/query/query_records.h"
#include "query_support.h"

namespace native_runtime::file_search {
namespace {

// `from` must not be empty, as its size is the divisor.
std::string pick(std::mt19937& random, const std::vector<std::string>& from) { return from[random() % from.size()]; }

TEST(NaturalOrderKey, NeverContradictsTheOrder) {
  std::mt19937 random(3);
  // Chosen for the hard spots of a short key: letters in both cases, leading zeros, bytes below
  // and above the printable ones, and digit runs of 254, 255 and 300, on both sides of what one
  // byte can count.
  const std::vector<std::string> pieces{"a", "B", "b", "z", "Z", "0", "00", "1", "9", "12", "007", "_", " ",
                                        ".", "~", "\x01", "\xE4\xB8\xAD", "\xC3\xA9", std::string(8, '7'),
                                        std::string(9, '3'), "1" + std::string(9, '0'), std::string(254, '5'),
                                        std::string(255, '5'), std::string(300, '4'), std::string(260, '0') + "1"};
  const auto name = [&] {
    std::string out;
    const int parts = static_cast<int>(random() % 6);
    for (int k = 0; k < parts; ++k) out += pick(random, pieces);
    return out;
  };
  int decided = 0;
  for (int round = 0; round < 200000; ++round) {
    const std::string a = name();
    // In about a third of the rounds `a` is a prefix of `b`, where the order hangs on what
    // follows, or on nothing when the added part is empty.
    const std::string b = random() % 3 ? name() : a + name();
    const std::uint32_t ka = natural_order_key(a), kb = natural_order_key(b);
    // Equal keys say nothing about the order; the full comparison has to settle those pairs. The
    // promise tested is that keys which differ agree with it.
    if (ka == kb) continue;
    ++decided;
    ASSERT_TRUE((ka <=> kb) == natural_compare(a, b)) << "'" << a << "' against '" << b << "'";
  }
  // Without this, a key that was the same for every name would pass the loop above.
  EXPECT_GT(decided, 100000);
  // Digits count by their value, so 2 comes before 10. The lines below add that case does not
  // matter to the key and that the empty name comes before even the lowest character.
  EXPECT_LT(natural_order_key("a2"), natural_order_key("a10"));
  EXPECT_LT(natural_order_key("A"), natural_order_key("b"));
  EXPECT_EQ(natural_order_key("Report"), natural_order_key("report"));
  EXPECT_LT(natural_order_key(""), natural_order_key("\x01"));
}

// Folders nested several deep, so that most have a leading folder cached
// before them, and names with digits, Han characters and extensions.
struct ChangingTree {
  // A fixed seed, shared by all the steps below: adding or dropping one draw changes everything
  // built after it.
  std::mt19937 random{29};
  EntryCache cache;
  // Starts with one folder because `new_folder` picks a parent from this list. Emptied folders
  // stay in it and can still become parents.
  std::vector<std::string> folders{"/home/u"};
  std::vector<std::string> paths;  // as cached, in no order
  // Handed out once each, so that `find_id` leads to one entry.
  std::int64_t next_id = 1;

  const std::vector<std::string> words{"report", "budget", "Photo", "notes", "final", "x", "2024", "Q3", "v10",
                                       "\xE4\xBC\x9A\xE8\xAE\xAE", "\xE6\x96\x87\xE4\xBB\xB6",
                                       "\xE9\x87\x8D\xE5\xBA\x86", "img_007", "a b"};
  const std::vector<std::string> extensions{"", ".txt", ".pdf", ".JPG", ".jpg", ".tar.gz", "."};

  std::string stem() {
    std::string out = pick(random, words);
    if (random() % 2) out += (random() % 2 ? "_" : " ") + pick(random, words);
    if (random() % 3 == 0) out += std::to_string(random() % 120);
    return out;
  }
  std::string new_folder() {
    std::string folder = folders[random() % folders.size()] + "/" + stem();
    folders.push_back(folder);
    return folder;
  }
  void add(const std::string& folder) {
    const std::string path = folder + "/" + stem() + pick(random, extensions);
    // One entry in seven has no size and one in nine no time. With just 200 different times, many
    // entries tie and the sorts must fall back on their further rules.
    const auto size = random() % 7 == 0 ? std::nullopt : std::optional<std::uint64_t>(random() % 5000);
    const auto modified = random() % 9 == 0 ? std::nullopt : std::optional<std::uint64_t>(random() % 200);
    // A path made twice is skipped. Were it listed twice in `paths`, its second removal would find
    // nothing in the cache and fail the check in `remove_at`. The tree so ends up with fewer
    // entries than calls.
    if (cache.find_path(path)) return;
    cache_upsert(cache, make_index_entry(path, size, modified, next_id++, random() % 2 == 0).value());
    paths.push_back(path);
  }
  // Fills the gap with the last path instead of shifting the rest. Position `k` then holds another
  // path, so a loop that removes must look at `k` again before moving on.
  void remove_at(std::size_t k) {
    EXPECT_TRUE(cache_remove_path(cache, paths[k]));
    paths[k] = paths.back();
    paths.pop_back();
  }

  // The order matters: slots must be filled before they can be freed, and freed before new folders
  // can take them. New values and stale marks come last, so they also fall on entries in reused
  // slots.
  ChangingTree() {
    for (int i = 0; i < 3000; ++i) new_folder();
    for (int i = 0; i < 75000; ++i) add(folders[random() % folders.size()]);
    // Whole folders emptied, deep ones and leading ones alike: their slots
    // go free and later folders take them with other texts.
    std::vector<std::string> emptied;
    for (int i = 0; i < 400; ++i) emptied.push_back(folders[random() % folders.size()]);
    for (std::size_t k = 0; k < paths.size();) {
      const std::string_view path = paths[k];
      // True for direct children alone. For the folder "/home/u/x", "/home/u/x/a.txt" matches,
      // while "/home/u/x/y/b.txt" lies deeper and "/home/u/x v10/a.txt" is in a sibling. The size
      // is checked before the character after the folder is read.
      const bool under = std::any_of(emptied.begin(), emptied.end(), [&](const std::string& folder) {
        return path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/' &&
               path.find('/', folder.size() + 1) == std::string_view::npos;
      });
      if (under)
        remove_at(k);
      else
        ++k;
    }
    for (int i = 0; i < 6000; ++i) remove_at(random() % paths.size());
    // Up to 7,200 entries in 600 folders, fewer where a path repeats.
    for (int i = 0; i < 600; ++i) {
      const std::string folder = new_folder();
      for (int j = 0; j < 12; ++j) add(folder);
    }
    // Entries given new values under their paths, and stale marks.
    for (int i = 0; i < 5000; ++i) {
      const std::string& path = paths[random() % paths.size()];
      // A copy, changed and put back under the same path, so the upsert takes its update branch
      // and must renew the columns. A quarter of these also change their id.
      IndexEntry entry = cache.entry(cache.find_path(path).value());
      entry.size = random() % 2 ? std::nullopt : std::optional<std::uint64_t>(random() % 5000);
      entry.modified = random() % 5000;
      entry.scanned = !entry.scanned;
      if (random() % 4 == 0) entry.id = next_id++;
      cache_upsert(cache, entry);
    }
    // Sets marks in place, without an upsert. The entry's hash covers the scanned mark, so its
    // column has to follow here too.
    for (int i = 0; i < 5000; ++i) cache.set_scanned(random() % cache.size(), random() % 2 == 0);
  }
};

// Built at the first call and shared by both ChangingCache tests, as building is slow. The tests
// must only read it, or one would depend on the other having run.
ChangingTree& tree() {
  static ChangingTree built;
  return built;
}

// Keeps the cache's order, so position `i` means the same entry in both. The paging test relies on
// this when it gives one start position to both queries.
std::vector<IndexEntry> records_of(const EntryCache& cache) {
  std::vector<IndexEntry> out;
  out.reserve(cache.size());
  for (std::size_t i = 0; i < cache.size(); ++i) out.push_back(cache.entry(i));
  return out;
}

TEST(ChangingCache, ColumnsHoldWhatTheEntriesSay) {
  const EntryCache& cache = tree().cache;
  // More than two chunks, so that queries over this cache really are split.
  ASSERT_GT(cache.size(), 2 * kQueryChunkEntries);
  for (std::size_t i = 0; i < cache.size(); ++i) {
    const IndexEntry entry = cache.entry(i);
    ASSERT_EQ(cache.fingerprint(i), entry_fingerprint_hash(entry)) << entry.name;
    // The column keeps the upper 16 of the key's 32 bits, so more names tie on it than on the full
    // key.
    ASSERT_EQ(cache.name_key(i), natural_order_key(entry.name) >> 16) << entry.name;
  }
  std::vector<std::string> keys;
  for (const auto& [extension, count] : cache.extension_counts()) keys.push_back(extension);
  // Same names in the same order, with none left over from extensions whose last entry was
  // removed.
  EXPECT_EQ(cache.extension_names(), keys);
}

TEST(ChangingCache, PagesMatchTheOnePassReference) {
  const EntryCache& cache = tree().cache;
  const std::vector<IndexEntry> records = records_of(cache);
  std::mt19937 random(31);
  const std::vector<std::string> texts{
      "report", "u/rep", "t/bu", "/home", "me/u/", "2024", "v10", "img_0", "huiyi", "hy", "\xE4\xBC\x9A\xE8\xAE\xAE",
      "cq", "a b", "\"a b\"", "x", "0", "report budget", "notes/final", "u/report/budget/notes/final",
      "photo 2024", "wenjian", "q3 final", "/"};
  // The empty filter stands twice so that about two rounds in seven search without one.
  const std::vector<std::string> filters{"", "", "pdf", "jpg", "gz", "__none__", "txt"};
  int compared_cursors = 0;
  for (int round = 0; round < 60; ++round) {
    Query q;
    q.text = random() % 10 == 0 ? "" : pick(random, texts);
    q.extension = pick(random, filters);
    // Reaches the sort values 0 to 6; a sort with a higher number would go untested.
    q.sort = static_cast<Sort>(random() % 7);
    const std::uint64_t limit = 1 + random() % 200;
    const std::string what = "'" + q.text + "' ." + q.extension + " sort " +
                             std::to_string(static_cast<int>(q.sort)) + " limit " + std::to_string(limit);
    const auto split = execute_query(cache.entries(), q, limit, cache.extension_counts(), QueryCancel{});
    const auto reference = execute_query(records, q, limit, cache.extension_counts(), QueryCancel{});
    // Both must succeed or both fail. A round in which both fail has no pages to compare.
    ASSERT_EQ(split.has_value(), reference.has_value()) << what;
    if (!reference) continue;
    // An ASSERT in here leaves the lambda, not the test; it keeps the row loop from reading past
    // the shorter page.
    const auto same = [&](const QueryPage& a, const QueryPage& b, const std::string& label) {
      EXPECT_EQ(a.total, b.total) << label;
      EXPECT_EQ(a.more, b.more) << label;
      EXPECT_EQ(a.fingerprint, b.fingerprint) << label;
      EXPECT_EQ(a.extensions, b.extensions) << label;
      ASSERT_EQ(a.rows.size(), b.rows.size()) << label;
      for (std::size_t i = 0; i < a.rows.size(); ++i) {
        EXPECT_TRUE(a.rows[i].id == b.rows[i].id && a.rows[i].name == b.rows[i].name &&
                    a.rows[i].parent == b.rows[i].parent && a.rows[i].size == b.rows[i].size &&
                    a.rows[i].modified == b.rows[i].modified && a.rows[i].stale == b.rows[i].stale)
            << label << " row " << i;
      }
    };
    same(*split, *reference, what);
    if (reference->rows.empty()) continue;
    // The last row gives the usual next page, the random one a start in the middle of a page.
    for (const std::size_t row :
         {reference->rows.size() - 1, static_cast<std::size_t>(random()) % reference->rows.size()}) {
      // A row carries its id as text, while the query wants the entry's position, found here in
      // the cache and valid for `records` as well.
      const auto start = cache.find_id(std::stoll(reference->rows[row].id));
      ASSERT_TRUE(start.has_value());
      const std::uint64_t next = 1 + random() % 120;
      const auto a = execute_query_variant(cache.entries(), q, next, start, cache.extension_counts(), QueryCancel{});
      const auto b = execute_query_variant(records, q, next, start, cache.extension_counts(), QueryCancel{});
      ASSERT_EQ(a.has_value(), b.has_value()) << what;
      if (b) same(*a, *b, what + " after row " + std::to_string(row));
      ++compared_cursors;
    }
  }
  // At most 120 comparisons are possible, two in each of 60 rounds. The bound keeps the test from
  // passing with mostly empty pages.
  EXPECT_GT(compared_cursors, 40);
}

}  // namespace
}  // namespace native_runtime::file_search
