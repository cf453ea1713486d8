#include "native_runtime/file_search/query/query_execution.h"

#include <algorithm>
#include <vector>

#include "native_runtime/file_search/query/entry_fingerprint.h"
#include "native_runtime/file_search/query/query_matchers.h"
#include "native_runtime/file_search/query/query_order.h"
#include "pinyin/pinyin.h"

namespace native_runtime::file_search {
namespace {

constexpr std::string_view kNoExtensionFilter = "__none__";
constexpr std::uint32_t kParentLevel = 8;

std::vector<std::string> extension_list(const ExtensionCounts& extensions) {
  std::vector<std::string> out;
  out.reserve(extensions.size());
  for (const auto& [extension, count] : extensions) out.push_back(extension);
  return out;
}

// The sum of the terms' levels: the name's level, else 8 when the parent
// contains the term; none when a term matches neither.
std::optional<std::uint32_t> relevance_of(const IndexEntry& entry, const std::vector<TermMatcher>& matchers) {
  std::uint32_t relevance = 0;
  for (const auto& matcher : matchers) {
    const std::int32_t level = pinyin_matcher_match_level(matcher.get(), entry.name.data(), entry.name.size());
    if (level > 0) {
      relevance += static_cast<std::uint32_t>(level);
      continue;
    }
    const std::string& parent = *entry.parent;
    if (!pinyin_matcher_match(matcher.get(), parent.data(), parent.size())) return std::nullopt;
    relevance += kParentLevel;
  }
  return relevance;
}

bool passes_extension_filter(const IndexEntry& entry, std::string_view filter) {
  if (filter.empty()) return true;
  if (filter == kNoExtensionFilter) return entry.extension.empty();
  return entry.extension == filter;
}

QueryRow to_row(const IndexEntry& entry) {
  return QueryRow{std::to_string(entry.id), entry.name,    *entry.parent, entry.extension, entry.size,
                  entry.modified,           !entry.scanned};
}

constexpr const char* kCancelled = "file-search:cancelled";

}  // namespace

base::Result<QueryPage> execute_query(std::span<const IndexEntry> entries, const Query& query, std::uint64_t limit,
                                      const ExtensionCounts& extensions, const QueryCancel& cancel) {
  return execute_query_variant(entries, query, limit, std::nullopt, extensions, cancel);
}

base::Result<QueryPage> execute_query_variant(std::span<const IndexEntry> entries, const Query& query,
                                              std::uint64_t limit, std::optional<std::size_t> start,
                                              const ExtensionCounts& extensions, const QueryCancel& cancel) {
  if (limit < 1 || limit > kMaxQueryLimit) return base::fail("file-search:query");
  auto normalized = normalize_query(query);
  if (!normalized) return std::unexpected(normalized.error());
  if (cancel.superseded()) return base::fail(kCancelled);
  const Query& q = *normalized;

  if (q.text.empty() && q.extension.empty() && !start)
    return QueryPage{{}, 0, extension_list(extensions), false, ResultFingerprint{}.text()};

  const auto terms = split_query_terms(q.text);
  auto matchers = collect_query_matchers(terms);
  if (!matchers) return std::unexpected(matchers.error());

  std::optional<RankedEntry> after;
  if (start) {
    if (*start >= entries.size()) return base::fail("file-search:stale-query");
    const IndexEntry& entry = entries[*start];
    const auto relevance = relevance_of(entry, *matchers);
    if (!relevance) return base::fail("file-search:stale-query");
    after = RankedEntry{&entry, *relevance};
  }

  const auto less = [sort = q.sort](const RankedEntry& a, const RankedEntry& b) {
    return compare_query_entries(a, b, sort) < 0;
  };
  std::vector<RankedEntry> heap;
  heap.reserve(static_cast<std::size_t>(limit) + 1);
  std::uint64_t total = 0;
  std::uint64_t after_count = 0;
  std::uint64_t scanned = 0;
  ResultFingerprint fingerprint;
  const bool nothing_asked = (q.text.empty() && q.extension.empty()) || (terms.empty() && q.extension.empty());

  for (const IndexEntry& entry : entries) {
    if (scanned % kSupersedeCheckInterval == 0 && cancel.superseded()) return base::fail(kCancelled);
    ++scanned;
    if (cancel.on_scanned) cancel.on_scanned(scanned);
    if (nothing_asked || !passes_extension_filter(entry, q.extension)) continue;
    const auto relevance = relevance_of(entry, *matchers);
    if (!relevance) continue;

    ++total;
    fingerprint.add(entry_fingerprint_hash(entry));
    const RankedEntry ranked{&entry, *relevance};
    if (after && compare_query_entries(ranked, *after, q.sort) <= 0) continue;
    if (heap.size() < limit) {
      heap.push_back(ranked);
      std::push_heap(heap.begin(), heap.end(), less);
    } else if (less(ranked, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), less);
      heap.back() = ranked;
      std::push_heap(heap.begin(), heap.end(), less);
    }
    ++after_count;
  }
  if (cancel.superseded()) return base::fail(kCancelled);

  std::sort_heap(heap.begin(), heap.end(), less);
  QueryPage page;
  page.rows.reserve(heap.size());
  for (const auto& ranked : heap) page.rows.push_back(to_row(*ranked.entry));
  page.total = total;
  page.extensions = extension_list(extensions);
  page.more = page.rows.size() < after_count;
  page.fingerprint = fingerprint.text();
  return page;
}

}  // namespace native_runtime::file_search
