#pragma once
// The matchers of a query's terms, made all or none.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace native_runtime::file_search {

// One matcher per term, or "file-search:query" with every matcher made so far
// destroyed. `create` gives null for a term it refuses.
template <class Matcher>
base::Result<std::vector<Matcher*>> collect_query_matchers(std::span<const std::string> terms,
                                                          const std::function<Matcher*(std::string_view)>& create,
                                                          const std::function<void(Matcher*)>& destroy) {
  std::vector<Matcher*> matchers;
  matchers.reserve(terms.size());
  for (const auto& term : terms) {
    Matcher* matcher = create(term);
    if (!matcher) {
      for (Matcher* made : matchers) destroy(made);
      return base::fail("file-search:query");
    }
    matchers.push_back(matcher);
  }
  return matchers;
}

}  // namespace native_runtime::file_search
