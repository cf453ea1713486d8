#include "native_runtime/file_search/query/query_execution.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "query_support.h"

namespace native_runtime::file_search {
namespace {

using namespace test;

TEST(ExecuteQuery, LimitIsOneTo10000) {
  const auto cache = make_cache({{1, "/d/a.txt"}});
  for (std::uint64_t limit : {0ull, 10001ull}) EXPECT_EQ(run(cache, query("a"), limit).error(), "file-search:query");
  for (std::uint64_t limit : {1ull, 10000ull}) EXPECT_EQ(row_ids(run(cache, query("a"), limit).value()), Ids{"1"});
  // The limit is checked before the query itself.
  EXPECT_EQ(run(cache, query("a\tb"), 0).error(), "file-search:query");
  EXPECT_EQ(run(cache, query("a\tb"), 1).error(), "file-search:query");
}

TEST(ExecuteQuery, QueriesAskingNothingMatchNothing) {
  const auto cache = make_cache({{1, "/d/a.txt"}, {2, "/d/README"}});
  for (const char* text : {"", "   ", "\"\"", " \" \" "}) {
    SCOPED_TRACE(text);
    const auto page = run(cache, query(text)).value();
    EXPECT_TRUE(page.rows.empty());
    EXPECT_EQ(page.total, 0u);
    EXPECT_FALSE(page.more);
    EXPECT_EQ(page.fingerprint, "0:0");
    EXPECT_EQ(page.extensions, (std::vector<std::string>{"", "txt"}));
  }
}

TEST(ExecuteQuery, TermsMatchNamesByLevelAndFoldersBy8) {
  // Relevance 9, 10 and 11 (lower first): docs as the name with a in the
  // folder (1 + 8), docs in the folder with a as the name's prefix (8 + 2),
  // docs in the folder with a inside the name (8 + 3). Names alone would
  // order them a.txt, ba.txt, docs.
  const auto cache = make_cache(
      {{1, "/home/u/docs/ba.txt"}, {2, "/home/u/docs/a.txt"}, {3, "/var/a/docs"}, {4, "/home/u/docs/other.txt"}});
  const auto page = run(cache, query("docs a")).value();
  EXPECT_EQ(row_ids(page), (Ids{"3", "2", "1"}));
  EXPECT_EQ(page.total, 3u);
}

TEST(ExecuteQuery, PhrasesAndPinyinAreTerms) {
  const auto cache = make_cache(
      {{1, "/d/my report.txt"}, {2, "/d/my-report.txt"}, {3, "/d/\u4E2D\u56FD.txt"}, {4, "/\u4E2D\u56FD/x.txt"}});
  EXPECT_EQ(row_ids(run(cache, query("\"my report\"")).value()), Ids{"1"});
  EXPECT_EQ(row_ids(run(cache, query("my report")).value()), (Ids{"1", "2"}));  // both 2 + 3
  // Pinyin works on names only: the folder is searched for the term itself.
  EXPECT_EQ(row_ids(run(cache, query("zg")).value()), Ids{"3"});
}

TEST(ExecuteQuery, ExtensionFilter) {
  const auto cache = make_cache(
      {{1, "/d/b.PDF"}, {2, "/d/README"}, {3, "/d/a.pdf"}, {4, "/c/Makefile"}, {5, "/d/a.pdf.txt"}, {6, "/d/.bashrc"}});
  // Without a text every file of the filter matches with relevance 0, so the
  // order falls back to name, folder and id.
  EXPECT_EQ(row_ids(run(cache, query("", "__none__")).value()), (Ids{"6", "4", "2"}));
  EXPECT_EQ(row_ids(run(cache, query("", "..PDF ")).value()), (Ids{"3", "1"}));
  EXPECT_EQ(row_ids(run(cache, query("b", "pdf")).value()), Ids{"1"});
  EXPECT_TRUE(run(cache, query("", "pd")).value().rows.empty());
  EXPECT_EQ(run(cache, query("", "a/b")).error(), "file-search:query");
  // Two quotes alone ask for no term: the filter alone decides.
  EXPECT_EQ(row_ids(run(cache, query("\"\"", "pdf")).value()), (Ids{"3", "1"}));
}

struct SortCase {
  Sort sort;
  Ids order;
};

class SortOrder : public testing::TestWithParam<SortCase> {};

TEST_P(SortOrder, FollowsTheSortThenNameFolderAndId) {
  const auto cache = make_cache({
      {1, "/d/file10.txt", 300, 1000},
      {2, "/d/file2.txt", std::nullopt, 3000},
      {3, "/d/file007.txt", 100, std::nullopt},
      {4, "/d/file7.txt", 200, 2000},
      {5, "/e/FILE7.txt", std::nullopt, std::nullopt},
  });
  EXPECT_EQ(row_ids(run(cache, query("file", "", GetParam().sort)).value()), GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(
    ExecuteQuery, SortOrder,
    testing::Values(
        // All prefixes: relevance ties and names decide; file7 and FILE7 tie
        // on the name and the folder decides; file007 follows the shorter run.
        SortCase{Sort::Relevance, {"2", "4", "5", "3", "1"}}, SortCase{Sort::NameAsc, {"2", "4", "5", "3", "1"}},
        // Reversed names, with ties still broken by ascending folder and id.
        SortCase{Sort::NameDesc, {"1", "3", "4", "5", "2"}},
        // Files without the value come last in both directions.
        SortCase{Sort::Newest, {"2", "4", "1", "5", "3"}}, SortCase{Sort::Oldest, {"1", "4", "2", "5", "3"}},
        SortCase{Sort::Largest, {"1", "4", "3", "2", "5"}}, SortCase{Sort::Smallest, {"3", "4", "1", "2", "5"}}));

TEST(ExecuteQuery, NamesDifferingInCaseTieUnderNameDesc) {
  const auto cache = make_cache({{3, "/p/B"}, {1, "/q/b"}, {2, "/p/b"}, {4, "/a/a"}, {5, "/a/c"}});
  EXPECT_EQ(row_ids(run(cache, query("", "__none__", Sort::NameDesc)).value()), (Ids{"5", "2", "3", "1", "4"}));
}

TEST(ExecuteQuery, RowsCarryTheEntry) {
  const auto cache = make_cache({{12, "/srv/Report.PDF", std::nullopt, 7, false}, {13, "/srv/x", 5, std::nullopt}});
  const auto rows = run(cache, query("report")).value().rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "12");
  EXPECT_EQ(rows[0].name, "Report.PDF");
  EXPECT_EQ(rows[0].parent, "/srv");
  EXPECT_EQ(rows[0].extension, "pdf");
  EXPECT_EQ(rows[0].size, std::nullopt);
  EXPECT_EQ(rows[0].modified, 7u);
  EXPECT_TRUE(rows[0].stale);
  EXPECT_FALSE(run(cache, query("x")).value().rows[0].stale);
}

TEST(ExecuteQuery, PageKeepsTheFirstMatchesAndCountsAll) {
  std::vector<EntrySpec> specs;
  for (int i = 1; i <= 9; ++i) specs.push_back({10 - i, "/d/f" + std::to_string(i)});
  const auto cache = make_cache(specs);  // ids 9..1 for f1..f9, in reverse
  const auto page = run(cache, query("f", "", Sort::NameAsc), 3).value();
  EXPECT_EQ(row_ids(page), (Ids{"9", "8", "7"}));
  EXPECT_EQ(page.total, 9u);
  EXPECT_TRUE(page.more);
  const auto all = run(cache, query("f", "", Sort::NameAsc), 9).value();
  EXPECT_EQ(all.rows.size(), 9u);
  EXPECT_FALSE(all.more);
  EXPECT_EQ(all.fingerprint, page.fingerprint);
}

TEST(ExecuteQuery, CursorPagesFollowTheStartEntry) {
  std::vector<EntrySpec> specs;
  for (int i = 1; i <= 6; ++i) specs.push_back({i, "/d/f" + std::to_string(i)});
  specs.push_back({7, "/d/other"});
  const auto cache = make_cache(specs);
  const auto first = run(cache, query("f", "", Sort::NameAsc), 2).value();
  const auto at = [&](std::int64_t id) { return cache.find_id(id); };

  const auto second = run(cache, query("f", "", Sort::NameAsc), 2, at(2)).value();
  EXPECT_EQ(row_ids(second), (Ids{"3", "4"}));
  EXPECT_TRUE(second.more);
  EXPECT_EQ(second.total, first.total);
  EXPECT_EQ(second.fingerprint, first.fingerprint);

  const auto third = run(cache, query("f", "", Sort::NameAsc), 2, at(4)).value();
  EXPECT_EQ(row_ids(third), (Ids{"5", "6"}));
  EXPECT_FALSE(third.more);

  const auto last = run(cache, query("f", "", Sort::NameAsc), 2, at(6)).value();
  EXPECT_TRUE(last.rows.empty());
  EXPECT_FALSE(last.more);
  EXPECT_EQ(last.total, 6u);
  EXPECT_EQ(last.fingerprint, first.fingerprint);

  // The start entry must still match every term; the filter is not applied to it.
  EXPECT_EQ(run(cache, query("f", "", Sort::NameAsc), 2, at(7)).error(), "file-search:stale-query");
  EXPECT_EQ(row_ids(run(cache, query("f", "__none__", Sort::NameAsc), 5, at(3)).value()), (Ids{"4", "5", "6"}));
  EXPECT_EQ(run(cache, query("f"), 2, cache.size()).error(), "file-search:stale-query");
  // With a start, an empty query runs the scan instead of the short cut.
  const auto empty = run(cache, query(""), 2, at(1)).value();
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.total, 0u);
}

TEST(ExecuteQuery, FingerprintVectors) {
  const EntrySpec a{1, "/x/a.txt", std::nullopt, 1700000000, true};
  const EntrySpec b{2, "/x/b", 5, std::nullopt, false};
  // "x" is in the first name and in the second one's folder.
  EXPECT_EQ(run(make_cache({a}), query("x")).value().fingerprint, "316850bb415aa060:5da0ad503018b428");
  for (const auto& specs : {std::vector<EntrySpec>{a, b}, std::vector<EntrySpec>{b, a}}) {
    const auto page = run(make_cache(specs), query("x"), 1).value();
    EXPECT_EQ(page.fingerprint, "be88c955de8a151:b0aeea5048f5f435");
    EXPECT_EQ(page.total, 2u);
  }
  // Any shown field of a match changes it.
  EXPECT_NE(run(make_cache({a, {2, "/x/b", 6, std::nullopt, false}}), query("x")).value().fingerprint,
            "be88c955de8a151:b0aeea5048f5f435");
  EXPECT_NE(run(make_cache({a, {2, "/x/b", 5, std::nullopt, true}}), query("x")).value().fingerprint,
            "be88c955de8a151:b0aeea5048f5f435");
}

TEST(ExecuteQuery, MovedEpochCancels) {
  const auto cache = make_cache({{1, "/d/a.txt"}});
  std::atomic<std::uint64_t> epoch{5};
  const QueryCancel stale{&epoch, 4, {}};
  const QueryCancel current{&epoch, 5, {}};
  EXPECT_EQ(execute_query(cache.entries(), query("a"), 10, cache.extension_counts(), stale).error(),
            "file-search:cancelled");
  // The short cut comes after the check.
  EXPECT_EQ(execute_query(cache.entries(), query(""), 10, cache.extension_counts(), stale).error(),
            "file-search:cancelled");
  // Normalisation comes before it.
  EXPECT_EQ(execute_query(cache.entries(), query("a\nb"), 10, cache.extension_counts(), stale).error(),
            "file-search:query");
  EXPECT_TRUE(execute_query(cache.entries(), query("a"), 10, cache.extension_counts(), current).has_value());
  // Raised during the last stretch: the check after the scan sees it.
  const QueryCancel raised_at_end{&epoch, 5, [&](std::uint64_t) { epoch = 6; }};
  EXPECT_EQ(execute_query(cache.entries(), query("a"), 10, cache.extension_counts(), raised_at_end).error(),
            "file-search:cancelled");
}

TEST(ExecuteQuery, SupersededScanStopsWithin128Files) {
  std::vector<IndexEntry> entries;
  entries.reserve(100000);
  for (int i = 0; i < 100000; ++i) entries.push_back(make_entry({i + 1, "/d/f" + std::to_string(i)}));
  const ExtensionCounts extensions{{"", 100000}};

  std::atomic<std::uint64_t> epoch{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool raised = false;
  std::uint64_t last_scanned = 0;
  std::uint64_t seen_raised_at = 0;

  // Another thread raises the epoch just after the scan looked at it (file
  // 1025, after the check before it); the hook records where the scan first
  // sees the new epoch and where it stops.
  std::thread raiser([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return asked; });
    epoch.fetch_add(1);
    raised = true;
    changed.notify_all();
  });
  const QueryCancel cancel{&epoch, 0, [&](std::uint64_t scanned) {
                             last_scanned = scanned;
                             if (scanned == 1025) {
                               std::unique_lock lock(mutex);
                               asked = true;
                               changed.notify_all();
                               changed.wait(lock, [&] { return raised; });
                             }
                             if (seen_raised_at == 0 && epoch.load() != 0) seen_raised_at = scanned;
                           }};
  const auto page = execute_query(entries, query("f"), 50, extensions, cancel);
  raiser.join();
  EXPECT_EQ(page.error(), "file-search:cancelled");
  EXPECT_EQ(seen_raised_at, 1025u);
  EXPECT_LE(last_scanned - seen_raised_at + 1, 128u);
  EXPECT_GT(last_scanned, seen_raised_at);
}

}  // namespace
}  // namespace native_runtime::file_search
