/*
 * Builds one pinyin matcher for each query term and ties its release to the pointer that owns it.
 */
#include "native_runtime/file_search/query/query_matchers.h"

#include "pinyin/pinyin.h"

namespace native_runtime::file_search {

void TermMatcherDelete::operator()(pinyin_matcher* matcher) const { pinyin_matcher_destroy(matcher); }

base::Result<std::vector<TermMatcher>> collect_query_matchers(std::span<const std::string> terms) {
  std::vector<TermMatcher> matchers;
  matchers.reserve(terms.size());
  for (const auto& term : terms) {
    // Owned from creation on, so the early return below also frees the earlier matchers along with
    // the vector.
    TermMatcher matcher(pinyin_matcher_create(term.data(), term.size()));
    if (!matcher) return base::fail("file-search:query");
    matchers.push_back(std::move(matcher));
  }
  return matchers;
}

}  // namespace native_runtime::file_search
