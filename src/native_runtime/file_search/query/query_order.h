#pragma once
// The order of a query's rows: the sort's own rule first, then the name and
// the parent in natural order and the id, so no two entries ever tie.
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "native_runtime/file_search/index/entry_cache.h"
#include "native_runtime/file_search/query/query_records.h"

namespace native_runtime::file_search {

// A matching entry with its relevance (the sum of its terms' levels; lower is
// closer).
struct RankedEntry {
  const IndexEntry* entry = nullptr;
  std::uint32_t relevance = 0;
};

// The fields the order reads, viewed.
struct RankedKey {
  std::string_view name;
  std::string_view parent;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> modified;
  std::int64_t id = 0;
  std::uint32_t relevance = 0;
};

// Less sorts first. Under the four value sorts an entry with the value comes
// before one without, in both directions.
std::strong_ordering compare_query_entries(const RankedEntry& a, const RankedEntry& b, Sort sort);
std::strong_ordering compare_ranked_keys(const RankedKey& a, const RankedKey& b, Sort sort);
// The sort's own rule alone: the relevance, the name or the value it sorts by.
std::strong_ordering compare_sort_rule(const RankedKey& a, const RankedKey& b, Sort sort);

}  // namespace native_runtime::file_search
