#include "native_runtime/file_search/query/query_order.h"

#include <optional>

namespace native_runtime::file_search {
namespace {

enum class Direction { Ascending, Descending };

std::strong_ordering compare_values(const std::optional<std::uint64_t>& a, const std::optional<std::uint64_t>& b,
                                    Direction direction) {
  if (a && b) return direction == Direction::Ascending ? *a <=> *b : *b <=> *a;
  if (a) return std::strong_ordering::less;
  if (b) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

std::strong_ordering compare_by_sort(const RankedEntry& a, const RankedEntry& b, Sort sort) {
  const IndexEntry& x = *a.entry;
  const IndexEntry& y = *b.entry;
  switch (sort) {
    case Sort::Relevance: return a.relevance <=> b.relevance;
    case Sort::NameAsc: return natural_compare(x.name, y.name);
    case Sort::NameDesc: return natural_compare(y.name, x.name);
    case Sort::Newest: return compare_values(x.modified, y.modified, Direction::Descending);
    case Sort::Oldest: return compare_values(x.modified, y.modified, Direction::Ascending);
    case Sort::Largest: return compare_values(x.size, y.size, Direction::Descending);
    case Sort::Smallest: return compare_values(x.size, y.size, Direction::Ascending);
  }
  return std::strong_ordering::equal;
}

}  // namespace

std::strong_ordering compare_query_entries(const RankedEntry& a, const RankedEntry& b, Sort sort) {
  if (auto c = compare_by_sort(a, b, sort); c != 0) return c;
  if (auto c = natural_compare(a.entry->name, b.entry->name); c != 0) return c;
  if (auto c = natural_compare(*a.entry->parent, *b.entry->parent); c != 0) return c;
  return static_cast<std::uint64_t>(a.entry->id) <=> static_cast<std::uint64_t>(b.entry->id);
}

}  // namespace native_runtime::file_search
