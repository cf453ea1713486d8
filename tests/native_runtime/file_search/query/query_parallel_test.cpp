// The split pass over the cache's columns against the one-pass reference over
// whole records: random queries over a generated tree of 200,000 names must
// give the same pages, totals, extension lists, more flags and fingerprints,
// first pages and cursor pages alike.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "native_runtime/file_search/query/query_execution.h"
#include "query_support.h"

namespace native_runtime::file_search {
namespace {

// The number of paths drawn, not the exact size of the cache: a path that yields no entry is
// skipped, so the tests ask tree().size().
constexpr std::size_t kNames = 200'000;

// The short word lists make equal names and names differing only in case common, which sends the
// sorts on to their tie-breaks.
const std::vector<std::string> kWords{"report", "budget", "Photo", "holiday", "notes", "draft", "final", "x",
                                      "data",   "README", "v2",    "img",     "log",   "2024",  "Q3"};
const std::vector<std::string> kCjk{"会议", "记录", "中文", "文件", "报告", "项目", "照片", "预算"};
// The list holds both cases of jpg, a double extension, a lone dot and no extension at all, for
// the extension filter and the extension list to agree on.
const std::vector<std::string> kExtensions{"", ".txt", ".pdf", ".JPG", ".jpg", ".tar.gz", ".md", ".docx", "."};

// The list must not be empty, as the remainder is taken by its size.
std::string pick(std::mt19937& random, const std::vector<std::string>& from) { return from[random() % from.size()]; }

// Joins one to three parts with an underscore or a space, about a quarter of them Chinese, and
// puts a number below 100 after about a third, as in "report_会议7".
std::string random_stem(std::mt19937& random) {
  std::string stem;
  const int parts = 1 + static_cast<int>(random() % 3);
  for (int i = 0; i < parts; ++i) {
    if (i > 0) stem += random() % 2 ? "_" : " ";
    stem += random() % 4 == 0 ? pick(random, kCjk) : pick(random, kWords);
    if (random() % 3 == 0) stem += std::to_string(random() % 100);
  }
  return stem;
}

// Built once, on first use, and shared by the tests, which only read it. The fixed seed repeats
// the same tree from run to run.
const EntryCache& tree() {
  static const EntryCache built = [] {
    std::mt19937 random(64);
    EntryCache cache;
    std::vector<std::string> folders{"/home/u"};
    // Each folder is put under one drawn from those made so far, so the depth varies and a query
    // word can match in a parent folder as well.
    for (int i = 0; i < 4000; ++i)
      folders.push_back(folders[random() % folders.size()] + "/" + random_stem(random));
    cache.reserve(kNames);
    for (std::size_t i = 0; i < kNames; ++i) {
      const std::string path = pick(random, folders) + "/" + random_stem(random) + pick(random, kExtensions);
      // About one file in seven has no size and one in nine no time. Only 200 different times over
      // some 200,000 files leave hundreds of files tied on each, so the order within a tie is
      // compared too.
      const auto size = random() % 7 == 0 ? std::nullopt : std::optional<std::uint64_t>(random() % 5000);
      const auto modified = random() % 9 == 0 ? std::nullopt : std::optional<std::uint64_t>(random() % 200);
      if (auto entry = make_index_entry(path, size, modified, static_cast<std::int64_t>(i + 1), random() % 2 == 0))
        cache_upsert(cache, *entry);
    }
    return cache;
  }();
  return built;
}

// The same entries as whole records, at the same indexes as in the cache. That order matters: a
// start index found in the tree is also used for this vector.
const std::vector<IndexEntry>& records() {
  static const std::vector<IndexEntry> all = [] {
    std::vector<IndexEntry> out;
    out.reserve(tree().size());
    for (std::size_t i = 0; i < tree().size(); ++i) out.push_back(tree().entry(i));
    return out;
  }();
  return all;
}

Query random_query(std::mt19937& random) {
  static const std::vector<std::string> texts{
      "report", "budget", "photo", "a", "2024", "huiyi", "hy", "hyjl", "会议", "文件 报告", "notes final",
      "readme", "q3", "img_", "zw", "xm", ".jpg", "home", "d", "\"final report\"", "log 1"};
  static const std::vector<std::string> filters{"", "", "", "pdf", "jpg", "gz", "__none__", "md"};
  Query q;
  // An empty text together with an empty filter asks for nothing and must give an empty page on
  // both sides.
  q.text = random() % 8 == 0 ? "" : pick(random, texts);
  q.extension = pick(random, filters);
  // Seven is the number of Sort values; a sort added to the enum needs this number raised.
  q.sort = static_cast<Sort>(random() % 7);
  return q;
}

void expect_same_page(const base::Result<QueryPage>& split, const base::Result<QueryPage>& reference,
                      const std::string& what) {
  // A failed ASSERT leaves only this helper, and the calling test goes on with its next
  // comparison.
  ASSERT_EQ(split.has_value(), reference.has_value()) << what;
  if (!reference) {
    EXPECT_EQ(split.error(), reference.error()) << what;
    return;
  }
  EXPECT_EQ(split->total, reference->total) << what;
  EXPECT_EQ(split->more, reference->more) << what;
  EXPECT_EQ(split->fingerprint, reference->fingerprint) << what;
  EXPECT_EQ(split->extensions, reference->extensions) << what;
  ASSERT_EQ(split->rows.size(), reference->rows.size()) << what;
  for (std::size_t i = 0; i < split->rows.size(); ++i) {
    const QueryRow& a = split->rows[i];
    const QueryRow& b = reference->rows[i];
    EXPECT_TRUE(a.id == b.id && a.name == b.name && a.parent == b.parent && a.extension == b.extension &&
                a.size == b.size && a.modified == b.modified && a.stale == b.stale)
        << what << " row " << i << ": " << a.id << " against " << b.id;
  }
}

TEST(SplitQuery, PagesMatchTheOnePassReference) {
  // More than two chunks' worth of entries, so the pass over the cache really is split and results
  // from several chunks have to be merged.
  ASSERT_GT(tree().size(), 2 * kQueryChunkEntries);
  std::mt19937 random(11);
  const auto& extensions = tree().extension_counts();
  int compared_cursors = 0;
  for (int round = 0; round < 28; ++round) {
    const Query q = random_query(random);
    const std::uint64_t limit = 1 + random() % 300;
    const std::string what = "'" + q.text + "' ." + q.extension + " sort " +
                             std::to_string(static_cast<int>(q.sort)) + " limit " + std::to_string(limit);
    // The first argument picks the path: the cache's columns give the split pass, the vector of
    // records the one-pass reference. Everything else is the same for both.
    const auto split = execute_query(tree().entries(), q, limit, extensions, QueryCancel{});
    const auto reference = execute_query(records(), q, limit, extensions, QueryCancel{});
    expect_same_page(split, reference, what);
    if (!reference || reference->rows.empty()) continue;
    // Two cursor pages: after the page's last row, and after a row inside it.
    for (const std::size_t row : {reference->rows.size() - 1, static_cast<std::size_t>(random()) % reference->rows.size()}) {
      // Rows carry ids as text, while a cursor is an index into the entries, so the id is looked
      // up again.
      const auto start = tree().find_id(std::stoll(reference->rows[row].id));
      ASSERT_TRUE(start.has_value());
      const std::uint64_t next = 1 + random() % 120;
      expect_same_page(execute_query_variant(tree().entries(), q, next, start, extensions, QueryCancel{}),
                       execute_query_variant(records(), q, next, start, extensions, QueryCancel{}),
                       what + " after row " + std::to_string(row));
      ++compared_cursors;
    }
  }
  // At most 56 cursor pages can be compared, two per round. This keeps the test from passing when
  // nearly all the drawn queries match nothing.
  EXPECT_GT(compared_cursors, 20);
}

// Every sort, each with queries of its own and cursors at several rows of
// the page, so that no sort is left to the draw of the test above.
TEST(SplitQuery, EverySortAndCursorMatchesTheOnePassReference) {
  std::mt19937 random(29);
  const auto& extensions = tree().extension_counts();
  // The loop relies on Smallest being the last value of Sort.
  for (int sort = 0; sort <= static_cast<int>(Sort::Smallest); ++sort) {
    int compared_cursors = 0;
    for (int round = 0; round < 4; ++round) {
      Query q = random_query(random);
      // Replaces the sort that random_query drew; text and filter stay random.
      q.sort = static_cast<Sort>(sort);
      const std::uint64_t limit = 1 + random() % 200;
      const std::string what = "'" + q.text + "' ." + q.extension + " sort " + std::to_string(sort) + " limit " +
                               std::to_string(limit);
      const auto reference = execute_query(records(), q, limit, extensions, QueryCancel{});
      expect_same_page(execute_query(tree().entries(), q, limit, extensions, QueryCancel{}), reference, what);
      if (!reference || reference->rows.empty()) continue;
      // First, middle and last row: 0, 2 and 4 for a page of five. A page with a single row uses
      // row 0 three times.
      for (const std::size_t row : {std::size_t{0}, reference->rows.size() / 2, reference->rows.size() - 1}) {
        const auto start = tree().find_id(std::stoll(reference->rows[row].id));
        ASSERT_TRUE(start.has_value());
        const std::uint64_t next = 1 + random() % 150;
        expect_same_page(execute_query_variant(tree().entries(), q, next, start, extensions, QueryCancel{}),
                         execute_query_variant(records(), q, next, start, extensions, QueryCancel{}),
                         what + " after row " + std::to_string(row));
        ++compared_cursors;
      }
    }
    // At least one of the four queries for this sort must have had rows, or its cursors would go
    // untested.
    EXPECT_GT(compared_cursors, 0) << "sort " << sort;
  }
}

TEST(SplitQuery, MovedEpochCancelsEveryChunk) {
  std::atomic<std::uint64_t> epoch{1};
  // The epoch is already 1 when the query made for epoch 0 starts, so the whole call must give one
  // error and no partial page.
  const QueryCancel stale{&epoch, 0, {}};
  EXPECT_EQ(execute_query(tree().entries(), test::query("report"), 10, tree().extension_counts(), stale).error(),
            "file-search:cancelled");
}

}  // namespace
}  // namespace native_runtime::file_search
