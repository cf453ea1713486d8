/*
 * Passes term lists to collect_query_matchers, which gives either one matcher per term or a single
 * error for the whole list.
 */
#include "native_runtime/file_search/query/query_matchers.h"

#include <gtest/gtest.h>

#include "pinyin/pinyin.h"

namespace native_runtime::file_search {
namespace {

TEST(CollectQueryMatchers, OnePerTermInOrder) {
  const std::vector<std::string> terms{"docs", "zg"};
  const auto matchers = collect_query_matchers(terms).value();
  ASSERT_EQ(matchers.size(), 2u);
  // Level 1 is a match of the whole name, so each matcher is tried on its own term and a swapped
  // order would fail.
  EXPECT_EQ(pinyin_matcher_match_level(matchers[0].get(), "docs", 4), 1);
  EXPECT_EQ(pinyin_matcher_match_level(matchers[1].get(), "zg", 2), 1);
  EXPECT_TRUE(collect_query_matchers({}).value().empty());
}

TEST(CollectQueryMatchers, ARefusedTermFailsTheWhole) {
  // The matchers made before the refused term are freed (the sanitizer build
  // reports a leak otherwise).
  for (const auto& terms :
       {std::vector<std::string>{"a", "b", std::string(1025, 'x')}, std::vector<std::string>{"a", ""}}) {
    EXPECT_EQ(collect_query_matchers(terms).error(), "file-search:query");
  }
  // 1024 bytes is the longest term accepted, one less than the refused one above.
  EXPECT_EQ(collect_query_matchers(std::vector<std::string>{std::string(1024, 'x')}).value().size(), 1u);
}

}  // namespace
}  // namespace native_runtime::file_search
