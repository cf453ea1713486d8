/*
 * Runs the page and check jobs directly against an IndexState and a fake environment whose clock
 * the tests advance. A test fills the cache, takes a ticket that holds a lane and the lane's epoch
 * at that moment, and passes both to a job together with a request. The cases follow a request
 * through its limits, cursor, generation and fingerprint, and then through the shared state: a
 * writer holding the cache lock makes a job sleep and try again, and a moved epoch makes it give
 * up.
 */
#include "native_runtime/file_search/query/query_jobs.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "base/runtime.h"
#include "native_runtime/file_search/index/index_state.h"
#include "query_support.h"
#include "support/eventually.h"
#include "support/fake_env.h"

namespace native_runtime::file_search {
namespace {

using namespace test;

// `count` files f00001, f00002 ... with ids 1, 2 ..., all matching "f".
std::vector<EntrySpec> numbered(int count) {
  std::vector<EntrySpec> specs;
  for (int i = 1; i <= count; ++i) {
    std::string name = std::to_string(i);
    // Padding to five digits keeps name order equal to id order, so 7 becomes f00007. The count
    // must stay below 100000: with six digits, 5 - name.size() wraps round as an unsigned value
    // and the string constructor throws.
    specs.push_back({i, "/d/f" + std::string(5 - name.size(), '0') + name});
  }
  return specs;
}

class QueryJobs : public testing::Test {
 protected:
  void fill(const std::vector<EntrySpec>& specs) { state.cache = make_cache(specs); }
  // The epoch is read when the ticket is made, so raising the lane's epoch afterwards makes this
  // ticket stale. A test that wants a stale ticket has to take it first.
  QueryLaneTicket ticket(std::size_t lane = 1) { return {lane, state.lanes[lane].epoch.load()}; }
  // Sorting by ascending name puts id 1 first for numbered() files. Cursor, shown count and
  // expected generation are left for the test to set.
  PageQueryRequest page_request(std::string text, std::uint64_t limit = 10) {
    PageQueryRequest request;
    request.query = query(std::move(text), "", Sort::NameAsc);
    request.limit = limit;
    return request;
  }

  test_support::FakeEnv env;
  IndexState state;
};

TEST_F(QueryJobs, FirstPageUsesTheRequestLimit) {
  fill(numbered(30));
  const auto result = run_page_query_job(env, state, ticket(), page_request("f", 7)).value();
  EXPECT_EQ(result.page.rows.size(), 7u);
  EXPECT_EQ(result.page.rows.front().id, "1");
  EXPECT_TRUE(result.page.more);
  EXPECT_EQ(result.page.total, 30u);
  EXPECT_EQ(result.generation, state.cache.generation());
  EXPECT_FALSE(result.restarted);
  // A limit of 0 has an error of its own here, while 10001 ends in the same error that
  // execute_query gives.
  EXPECT_EQ(run_page_query_job(env, state, ticket(), page_request("f", 0)).error(), "file-search:query-limit");
  EXPECT_EQ(run_page_query_job(env, state, ticket(), page_request("f", 10001)).error(), "file-search:query");
}

TEST_F(QueryJobs, CursorStepsAre50UpTo10000Shown) {
  fill(numbered(120));
  struct Case {
    std::uint64_t shown;
    std::uint64_t rows;
  };
  // A cursor page holds min(50, 10000 - shown) rows, whatever the request's limit of 10 says: 9990
  // shown leaves 10 and 9999 leaves 1. The cursor is the id of the last row already seen, so the
  // page starts at id 4, and the 117 files after it keep `more` true even for 50 rows.
  for (const Case c : {Case{7, 50}, Case{9990, 10}, Case{9999, 1}}) {
    auto request = page_request("f");
    request.cursor = 3;
    request.shown = c.shown;
    const auto result = run_page_query_job(env, state, ticket(), request).value();
    EXPECT_EQ(result.page.rows.size(), c.rows) << c.shown;
    EXPECT_EQ(result.page.rows.front().id, "4");
    EXPECT_TRUE(result.page.more);
  }
  // With 10000 or more shown no row may follow, and the job answers with an error instead of an
  // empty page.
  for (std::uint64_t shown : {10000ull, 10001ull}) {
    auto request = page_request("f");
    request.cursor = 3;
    request.shown = shown;
    EXPECT_EQ(run_page_query_job(env, state, ticket(), request).error(), "file-search:query-limit") << shown;
  }
}

TEST_F(QueryJobs, CursorMustStillBeCached) {
  fill(numbered(5));
  auto request = page_request("f");
  request.cursor = 3;
  request.expected_generation = state.cache.generation();
  EXPECT_EQ(row_ids(run_page_query_job(env, state, ticket(), request).value().page), (Ids{"4", "5"}));
  // Id 6 is one past the five cached files, 0 is below the first, and 1 << 63 does not fit the
  // signed id that find_id takes.
  for (std::uint64_t gone : {6ull, 0ull, 1ull << 63}) {
    request.cursor = gone;
    EXPECT_EQ(run_page_query_job(env, state, ticket(), request).error(), "file-search:stale-query") << gone;
  }
  // The cursor's entry is removed; a request naming no generation keeps the cursor.
  ASSERT_TRUE(cache_remove_path(state.cache, "/d/f00003"));
  request.cursor = 3;
  // Without an expected generation there is nothing to compare, so the error comes from the
  // missing entry alone.
  request.expected_generation.reset();
  EXPECT_EQ(run_page_query_job(env, state, ticket(), request).error(), "file-search:stale-query");
}

TEST_F(QueryJobs, ChangedCacheRestartsFromTheTop) {
  // More than 10000 files, so that the last two cases are cut by the cap and not by running out of
  // matches.
  fill(numbered(10060));
  struct Case {
    std::uint64_t shown;
    std::size_t rows;
  };
  // shown + 50, at most 10000: the largest count must not wrap round to 49.
  for (const Case c : {Case{20, 70}, Case{0, 50}, Case{9990, 10000}, Case{~0ull, 10000}}) {
    auto request = page_request("f");
    // Id 999 is cached, so a job that did use it would start the page at id 1000 instead of 1.
    request.cursor = 999;  // not looked at when restarting
    request.shown = c.shown;
    request.expected_generation = state.cache.generation() - 1;
    const auto result = run_page_query_job(env, state, ticket(), request).value();
    EXPECT_TRUE(result.restarted);
    EXPECT_EQ(result.page.rows.size(), c.rows) << c.shown;
    EXPECT_EQ(result.page.rows.front().id, "1");
    EXPECT_EQ(result.generation, state.cache.generation());
  }
}

TEST_F(QueryJobs, PageHandsOverTheCachedPaths) {
  fill(numbered(3));
  const auto result = run_page_query_job(env, state, ticket(), page_request("f")).value();
  ASSERT_EQ(result.paths.size(), 3u);
  // The map is keyed by the number in the row id, and at() throws if a row came without its path.
  EXPECT_EQ(*result.paths.at(2), state.cache.path(*state.cache.find_id(2)));
  EXPECT_EQ(*result.paths.at(3), "/d/f00003");
}

TEST_F(QueryJobs, RowIdsMapOnlyWhenTheyAreCachedNumbers) {
  fill({{12, "/d/a"}, {7, "/d/b"}});
  std::vector<QueryRow> rows;
  // Only "+12", "7" and "07" name cached files, and the last two give the same key, hence two
  // paths. "99" is a valid number without an entry; the others are no numbers or too large.
  for (const char* id : {"+12", "-1", "+", "", "123456789012345678901", "99", "7", "07", "1 2"})
    rows.push_back(QueryRow{id, "", "", "", {}, {}, false});
  const auto paths = row_paths(rows, state.cache);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(*paths.at(12), "/d/a");
  EXPECT_EQ(*paths.at(7), "/d/b");
}

TEST(ParseRowId, DigitsWithAnOptionalPlus) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> id;
  };
  // The largest 64-bit value is accepted and the next one is refused, not wrapped round to 0.
  // Spaces, a second plus and trailing letters refuse the whole text.
  for (const Case c : {Case{"12", 12}, Case{"+12", 12}, Case{"007", 7}, Case{"18446744073709551615", ~0ull},
                       Case{"18446744073709551616", {}}, Case{"123456789012345678901", {}}, Case{"-1", {}},
                       Case{"+", {}}, Case{"", {}}, Case{"++1", {}}, Case{" 1", {}}, Case{"1a", {}}})
    EXPECT_EQ(parse_row_id(c.text), c.id) << c.text;
}

TEST_F(QueryJobs, CheckJobComparesTheFingerprint) {
  fill(numbered(4));
  // The page shows two of the four matches, yet its fingerprint equals the one the check job
  // computes without any limit.
  const auto page = run_page_query_job(env, state, ticket(), page_request("f", 2)).value().page;
  QueryJobRequest request{query("f", "", Sort::NameAsc), page.fingerprint};
  const auto same = run_query_job(env, state, ticket(), request).value();
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(same.generation, state.cache.generation());
  EXPECT_EQ(same.extensions, std::vector<std::string>{""});

  // A change beyond the first page is still seen: the fingerprint covers every match.
  cache_upsert(state.cache, make_entry({4, "/d/f00004.txt"}));
  const auto changed = run_query_job(env, state, ticket(), request).value();
  EXPECT_TRUE(changed.changed);
  EXPECT_EQ(changed.extensions, (std::vector<std::string>{"", "txt"}));
  // Refilling restores the original files, so only the appended character differs: the
  // fingerprints must be equal as whole strings.
  request.fingerprint = page.fingerprint + "0";
  fill(numbered(4));
  EXPECT_TRUE(run_query_job(env, state, ticket(), request).value().changed);
  EXPECT_EQ(run_query_job(env, state, ticket(), QueryJobRequest{query("a\tb"), ""}).error(), "file-search:query");
}

TEST_F(QueryJobs, StaleEpochCancelsWithoutTouchingTheCache) {
  fill(numbered(3));
  const auto old = ticket(0);
  state.lanes[0].epoch.fetch_add(1);
  // A writer holds the cache: a job that tried to read would have to wait.
  std::unique_lock writer(state.cache_mutex);
  EXPECT_EQ(run_page_query_job(env, state, old, page_request("f")).error(), "file-search:cancelled");
  EXPECT_EQ(run_query_job(env, state, old, QueryJobRequest{query("f"), ""}).error(), "file-search:cancelled");
  // Lane 2 lies beyond lanes 0 and 1, and its ticket is answered as cancelled, not as an error of
  // its own.
  EXPECT_EQ(run_query_job(env, state, QueryLaneTicket{2, 0}, QueryJobRequest{query("f"), ""}).error(),
            "file-search:cancelled");
  // A job that had tried the held lock would have started a sleep, so zero sleeps shows the epoch
  // is checked first.
  EXPECT_EQ(env.clock().sleeps_started(), 0);
  // The other lane is not affected.
  writer.unlock();
  EXPECT_TRUE(run_page_query_job(env, state, ticket(1), page_request("f")).has_value());
}

TEST_F(QueryJobs, WaitsFor2MsStepsWhileAWriterHoldsTheCache) {
  fill(numbered(3));
  std::unique_lock writer(state.cache_mutex);
  // The ticket is captured by value and so made on this thread, before the job starts.
  auto waiting = std::async(std::launch::async,
                            [&, t = ticket()] { return run_page_query_job(env, state, t, page_request("f")); });
  ASSERT_TRUE(env.clock().wait_for_sleepers(1));
  env.clock().advance(std::chrono::milliseconds(2));
  // It tries again and sleeps again while the writer stays.
  ASSERT_TRUE(test_support::eventually([&] { return env.clock().sleeps_started() >= 2; }));
  // Wait until the second sleep is under way, so that the next advance of the clock is the one
  // that ends it.
  ASSERT_TRUE(env.clock().wait_for_sleepers(1));
  EXPECT_EQ(env.clock().sleeps_started(), 2);
  // Unlock before moving the clock: in the other order the job could wake, find the lock still
  // held and sleep a third time.
  writer.unlock();
  env.clock().advance(std::chrono::milliseconds(2));
  const auto result = waiting.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->page.rows.size(), 3u);
}

TEST_F(QueryJobs, NewerQueryWhileWaitingCancels) {
  fill(numbered(3));
  std::unique_lock writer(state.cache_mutex);
  auto waiting = std::async(std::launch::async, [&, t = ticket()] {
    return run_query_job(env, state, t, {query("f"), ""});
  });
  ASSERT_TRUE(env.clock().wait_for_sleepers(1));
  // The writer never lets go before the result is read, so the job can only end by noticing the
  // new epoch when it wakes.
  state.lanes[1].epoch.fetch_add(1);
  env.clock().advance(std::chrono::milliseconds(2));
  EXPECT_EQ(waiting.get().error(), "file-search:cancelled");
}

TEST_F(QueryJobs, RunsOnTheBlockingPool) {
  fill(numbered(60));
  base::Runtime runtime(1, 4);
  auto handle = runtime.spawn_blocking([&, t = ticket()] {
    auto request = page_request("f");
    request.cursor = 10;
    return run_page_query_job(env, state, t, request);
  });
  const auto outcome = handle.join();
  ASSERT_TRUE(outcome.has_value());
  // Two results are nested: the outer one tells whether the task ran, the inner one is the job's
  // own. Cursor 10 of 60 files leaves exactly ids 11 to 60, one full step of 50.
  ASSERT_TRUE(outcome->has_value()) << outcome->error();
  EXPECT_EQ((*outcome)->page.rows.front().id, "11");
  EXPECT_EQ((*outcome)->page.rows.size(), 50u);
}

}  // namespace
}  // namespace native_runtime::file_search
