#pragma once
// One pinyin matcher per query term, owned for the length of one query.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

struct pinyin_matcher;

namespace native_runtime::file_search {

struct TermMatcherDelete {
  void operator()(pinyin_matcher* matcher) const;
};
using TermMatcher = std::unique_ptr<pinyin_matcher, TermMatcherDelete>;

// The matchers in term order; "file-search:query" when a term is refused
// (empty, over 1024 bytes) or the matcher cannot be made, with none of the
// matchers made so far left allocated.
base::Result<std::vector<TermMatcher>> collect_query_matchers(std::span<const std::string> terms);

}  // namespace native_runtime::file_search
