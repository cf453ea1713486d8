/*
 * Decides which of two matches comes first. The chosen sort rule is applied first, and ties fall
 * through to name, parent and id. Entries are turned into keys before comparing, so both forms
 * share one order.
 */
#include "native_runtime/file_search/query/query_order.h"

namespace native_runtime::file_search {
namespace {

enum class Direction { Ascending, Descending };

// A missing value sorts last in both directions, which swapping the arguments would not give:
// sizes 5, none, 9 become 9, 5, none descending and 5, 9, none ascending.
std::strong_ordering compare_values(const std::optional<std::uint64_t>& a, const std::optional<std::uint64_t>& b,
                                    Direction direction) {
  if (a && b) return direction == Direction::Ascending ? *a <=> *b : *b <=> *a;
  if (a) return std::strong_ordering::less;
  if (b) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

std::strong_ordering compare_by_sort(const RankedKey& x, const RankedKey& y, Sort sort) {
  switch (sort) {
    case Sort::Relevance: return x.relevance <=> y.relevance;
    case Sort::NameAsc: return natural_compare(x.name, y.name);
    case Sort::NameDesc: return natural_compare(y.name, x.name);
    case Sort::Newest: return compare_values(x.modified, y.modified, Direction::Descending);
    case Sort::Oldest: return compare_values(x.modified, y.modified, Direction::Ascending);
    case Sort::Largest: return compare_values(x.size, y.size, Direction::Descending);
    case Sort::Smallest: return compare_values(x.size, y.size, Direction::Ascending);
  }
  return std::strong_ordering::equal;
}

RankedKey key_of(const RankedEntry& ranked) {
  // The entry and its parent are dereferenced untested, so both must be set.
  const IndexEntry& entry = *ranked.entry;
  return RankedKey{entry.name, *entry.parent, entry.size, entry.modified, entry.id, ranked.relevance};
}

}  // namespace

std::strong_ordering compare_sort_rule(const RankedKey& a, const RankedKey& b, Sort sort) {
  return compare_by_sort(a, b, sort);
}

std::strong_ordering compare_ranked_keys(const RankedKey& a, const RankedKey& b, Sort sort) {
  if (auto c = compare_by_sort(a, b, sort); c != 0) return c;
  if (auto c = natural_compare(a.name, b.name); c != 0) return c;
  if (auto c = natural_compare(a.parent, b.parent); c != 0) return c;
  // Compared as unsigned, so a negative id comes after the non-negative ones. Entries with
  // distinct ids never tie, which keeps the order the same from pass to pass.
  return static_cast<std::uint64_t>(a.id) <=> static_cast<std::uint64_t>(b.id);
}

std::strong_ordering compare_query_entries(const RankedEntry& a, const RankedEntry& b, Sort sort) {
  return compare_ranked_keys(key_of(a), key_of(b), sort);
}

}  // namespace native_runtime::file_search
