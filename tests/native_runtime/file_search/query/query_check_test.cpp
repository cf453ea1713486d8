// The check of a shown result passes over the cache at most once per
// generation: while the generation stays, the lane's last pass of the same
// query answers.
#include <gtest/gtest.h>

#include "native_runtime/file_search/index/index_state.h"
#include "native_runtime/file_search/query/query_jobs.h"
#include "query_support.h"
#include "support/fake_env.h"

namespace native_runtime::file_search {
namespace {

using namespace test;

class QueryCheck : public testing::Test {
 protected:
  void SetUp() override {
    state.cache = make_cache({{1, "/d/a.txt"}, {2, "/d/b.txt"}, {3, "/d/c.md"}});
  }
  QueryLaneTicket ticket(std::size_t lane = 1) { return {lane, state.lanes[lane].epoch.load()}; }
  // Flips an entry in place without a new generation, so only a real pass
  // can see it.
  void change_unseen() { state.cache.set_scanned(0, !state.cache.scanned(0)); }

  test_support::FakeEnv env;
  IndexState state;
};

TEST_F(QueryCheck, SameGenerationAnswersFromTheLastPass) {
  PageQueryRequest page;
  page.query = query("txt");
  page.limit = 10;
  const auto shown = run_page_query_job(env, state, ticket(), page).value();
  const QueryJobRequest request{query("txt"), shown.page.fingerprint};
  change_unseen();
  // No pass: the page's own pass at this generation answers.
  auto checked = run_query_job(env, state, ticket(), request).value();
  EXPECT_FALSE(checked.changed);
  EXPECT_EQ(checked.generation, state.cache.generation());
  EXPECT_EQ(checked.extensions, (std::vector<std::string>{"md", "txt"}));
  // The generation moves: one pass sees the change, and the next check of
  // that generation answers from it.
  state.cache.raise_generation();
  EXPECT_TRUE(run_query_job(env, state, ticket(), request).value().changed);
  change_unseen();
  EXPECT_TRUE(run_query_job(env, state, ticket(), request).value().changed);
  state.cache.raise_generation();
  EXPECT_FALSE(run_query_job(env, state, ticket(), request).value().changed);
}

TEST_F(QueryCheck, AnotherQueryOrLaneOrASupersededCheckDoesNotUseIt) {
  PageQueryRequest page;
  page.query = query("txt");
  page.limit = 10;
  const std::string shown = run_page_query_job(env, state, ticket(), page).value().page.fingerprint;
  change_unseen();
  // Another sort, another lane: each runs its own pass and sees the flip.
  EXPECT_TRUE(run_query_job(env, state, ticket(), {query("txt", "", Sort::NameAsc), shown}).value().changed);
  EXPECT_TRUE(run_query_job(env, state, ticket(0), {query("txt"), shown}).value().changed);
  const auto old = ticket();
  state.lanes[1].epoch.fetch_add(1);
  EXPECT_EQ(run_query_job(env, state, old, {query("txt"), shown}).error(), "file-search:cancelled");
}

}  // namespace
}  // namespace native_runtime::file_search
