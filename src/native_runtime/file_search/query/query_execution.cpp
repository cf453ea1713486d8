#include "native_runtime/file_search/query/query_execution.h"

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "base/runtime.h"

#include "native_runtime/file_search/query/entry_fingerprint.h"
#include "native_runtime/file_search/query/query_matchers.h"
#include "native_runtime/file_search/query/query_order.h"
#include "pinyin/pinyin.h"

namespace native_runtime::file_search {
namespace {

constexpr std::string_view kNoExtensionFilter = "__none__";
constexpr std::uint32_t kParentLevel = 8;
constexpr const char* kCancelled = "file-search:cancelled";

// Entries as a list of whole records.
struct RecordSource {
  std::span<const IndexEntry> entries;
  std::size_t count() const { return entries.size(); }
  std::string_view name(std::size_t i) const { return entries[i].name; }
  std::string_view parent(std::size_t i) const { return *entries[i].parent; }
  // The reference road tests every parent on its own.
  std::optional<std::uint32_t> folder(std::size_t) const { return std::nullopt; }
  // Nor does it skip a name by its summary.
  std::uint32_t summary(std::size_t) const { return ~0u; }
  std::string_view extension(std::size_t i) const { return entries[i].extension; }
  std::optional<std::uint64_t> size(std::size_t i) const { return entries[i].size; }
  std::optional<std::uint64_t> modified(std::size_t i) const { return entries[i].modified; }
  std::int64_t id(std::size_t i) const { return entries[i].id; }
  bool scanned(std::size_t i) const { return entries[i].scanned; }
};

// Entries as the cache's columns.
struct ColumnSource {
  const EntryCache& cache;
  std::size_t count() const { return cache.size(); }
  std::string_view name(std::size_t i) const { return cache.name(i); }
  std::string_view parent(std::size_t i) const { return cache.parent(i); }
  std::optional<std::uint32_t> folder(std::size_t i) const { return cache.folder_number(i); }
  std::uint32_t summary(std::size_t i) const { return cache.name_summary(i); }
  std::string_view extension(std::size_t i) const { return cache.extension(i); }
  std::optional<std::uint64_t> size(std::size_t i) const { return cache.size_of(i); }
  std::optional<std::uint64_t> modified(std::size_t i) const { return cache.modified(i); }
  std::int64_t id(std::size_t i) const { return cache.id(i); }
  bool scanned(std::size_t i) const { return cache.scanned(i); }
};

std::vector<std::string> extension_list(const ExtensionCounts& extensions) {
  std::vector<std::string> out;
  out.reserve(extensions.size());
  for (const auto& [extension, count] : extensions) out.push_back(extension);
  return out;
}

// Whether each term's matcher found its term in the last folder it was asked
// about: the files of a folder sit together, and a name that misses a term
// sends the whole parent text through the matcher.
class ParentMemo {
 public:
  explicit ParentMemo(std::size_t terms) : slots_(terms) {}
  template <class Test>
  bool contains(std::size_t term, std::optional<std::uint32_t> folder, Test&& test) {
    if (!folder) return test();
    Slot& slot = slots_[term];
    if (!slot.known || slot.folder != *folder) slot = Slot{*folder, test(), true};
    return slot.found;
  }

 private:
  struct Slot {
    std::uint32_t folder = 0;
    bool found = false;
    bool known = false;
  };
  std::vector<Slot> slots_;
};

// What a name's summary must hold for each term to match the name itself.
struct TermNeeds {
  std::uint32_t bits = 0;
  bool pinyin = false;
  bool may_match(std::uint32_t summary) const {
    return (summary & bits) == bits || (pinyin && (summary & PINYIN_SUMMARY_HAN) != 0);
  }
};

std::vector<TermNeeds> needs_of(const std::vector<TermMatcher>& matchers) {
  std::vector<TermNeeds> needs;
  needs.reserve(matchers.size());
  for (const auto& matcher : matchers)
    needs.push_back({pinyin_matcher_summary_needs(matcher.get()), pinyin_matcher_pinyin_stage(matcher.get())});
  return needs;
}

// The sum of the terms' levels: the name's level, else 8 when the parent
// contains the term; none when a term matches neither. A name whose summary
// rules a term out goes straight to its parent.
template <class Source>
std::optional<std::uint32_t> relevance_of(const Source& source, std::size_t i,
                                          const std::vector<TermMatcher>& matchers,
                                          const std::vector<TermNeeds>& needs, ParentMemo& memo) {
  const std::uint32_t summary = source.summary(i);
  std::uint32_t relevance = 0;
  for (std::size_t k = 0; k < matchers.size(); ++k) {
    const auto* matcher = matchers[k].get();
    std::int32_t level = 0;
    if (needs[k].may_match(summary)) {
      const std::string_view name = source.name(i);
      level = pinyin_matcher_match_level(matcher, name.data(), name.size());
    }
    if (level > 0) {
      relevance += static_cast<std::uint32_t>(level);
      continue;
    }
    if (!memo.contains(k, source.folder(i), [&] {
          const std::string_view parent = source.parent(i);
          return pinyin_matcher_match(matcher, parent.data(), parent.size());
        }))
      return std::nullopt;
    relevance += kParentLevel;
  }
  return relevance;
}

bool passes_extension_filter(std::string_view extension, std::string_view filter) {
  if (filter.empty()) return true;
  if (filter == kNoExtensionFilter) return extension.empty();
  return extension == filter;
}

struct Ranked {
  std::size_t position = 0;
  std::uint32_t relevance = 0;
};

template <class Source>
RankedKey key_of(const Source& source, const Ranked& ranked) {
  const std::size_t i = ranked.position;
  return RankedKey{source.name(i), source.parent(i), source.size(i), source.modified(i), source.id(i),
                   ranked.relevance};
}

template <class Source>
QueryRow to_row(const Source& source, std::size_t i) {
  return QueryRow{std::to_string(source.id(i)),        std::string(source.name(i)),
                  std::string(source.parent(i)),       std::string(source.extension(i)),
                  source.size(i),                      source.modified(i),
                  !source.scanned(i)};
}

// What every chunk of one query shares.
struct Plan {
  Query query;
  std::vector<std::string> terms;
  std::uint64_t limit = 0;
  std::optional<RankedKey> after;
  bool nothing_asked = false;
};

// One chunk's share of the result: its count, fingerprint and bounded heap.
struct ChunkOutcome {
  std::uint64_t total = 0;
  std::uint64_t after_count = 0;
  ResultFingerprint fingerprint;
  std::vector<Ranked> heap;
  bool cancelled = false;
  bool refused = false;
};

template <class Source>
auto order_of(const Source& source, Sort sort) {
  return [&source, sort](const Ranked& a, const Ranked& b) {
    return compare_ranked_keys(key_of(source, a), key_of(source, b), sort) < 0;
  };
}

// The entries [begin, end) matched and ranked. Each chunk makes its own
// matchers: a matcher keeps scratch state while it matches.
template <class Source>
ChunkOutcome scan_chunk(const Source& source, std::size_t begin, std::size_t end, const Plan& plan,
                        const QueryCancel& cancel) {
  ChunkOutcome out;
  auto matchers = collect_query_matchers(plan.terms);
  if (!matchers) {
    out.refused = true;
    return out;
  }
  ParentMemo memo(matchers->size());
  const auto needs = needs_of(*matchers);
  const Query& q = plan.query;
  const bool filtered = !q.extension.empty();
  const auto less = order_of(source, q.sort);
  out.heap.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(plan.limit, end - begin)) + 1);
  std::uint64_t scanned = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (scanned % kSupersedeCheckInterval == 0 && cancel.superseded()) {
      out.cancelled = true;
      return out;
    }
    ++scanned;
    if (cancel.on_scanned) cancel.on_scanned(scanned);
    if (plan.nothing_asked || (filtered && !passes_extension_filter(source.extension(i), q.extension))) continue;
    const auto relevance = relevance_of(source, i, *matchers, needs, memo);
    if (!relevance) continue;
    const std::string_view name = source.name(i);
    const std::string_view parent = source.parent(i);

    ++out.total;
    out.fingerprint.add(entry_fingerprint_hash(source.id(i), name, parent, source.extension(i), source.size(i),
                                               source.modified(i), source.scanned(i)));
    const Ranked ranked{i, *relevance};
    if (plan.after && compare_ranked_keys(key_of(source, ranked), *plan.after, q.sort) <= 0) continue;
    if (out.heap.size() < plan.limit) {
      out.heap.push_back(ranked);
      std::push_heap(out.heap.begin(), out.heap.end(), less);
    } else if (less(ranked, out.heap.front())) {
      std::pop_heap(out.heap.begin(), out.heap.end(), less);
      out.heap.back() = ranked;
      std::push_heap(out.heap.begin(), out.heap.end(), less);
    }
    ++out.after_count;
  }
  return out;
}

// The chunks of a pass: one when the pass is small or counted entry by entry
// (the count is the scan's own order), else about one per core.
std::size_t chunk_count(std::size_t entries, bool parallel, const QueryCancel& cancel) {
  if (!parallel || cancel.on_scanned || entries < 2 * kQueryChunkEntries) return 1;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(cores, (entries + kQueryChunkEntries - 1) / kQueryChunkEntries);
}

template <class Source>
base::Result<QueryPage> run_query(const Source& source, const Query& query, std::uint64_t limit,
                                  std::optional<std::size_t> start, const ExtensionCounts& extensions,
                                  const QueryCancel& cancel, bool parallel) {
  if (limit < 1 || limit > kMaxQueryLimit) return base::fail("file-search:query");
  auto normalized = normalize_query(query);
  if (!normalized) return std::unexpected(normalized.error());
  if (cancel.superseded()) return base::fail(kCancelled);

  Plan plan;
  plan.query = std::move(*normalized);
  const Query& q = plan.query;
  if (q.text.empty() && q.extension.empty() && !start)
    return QueryPage{{}, 0, extension_list(extensions), false, ResultFingerprint{}.text()};

  plan.terms = split_query_terms(q.text);
  auto matchers = collect_query_matchers(plan.terms);
  if (!matchers) return std::unexpected(matchers.error());
  plan.limit = limit;
  if (start) {
    if (*start >= source.count()) return base::fail("file-search:stale-query");
    ParentMemo memo(matchers->size());
    const auto relevance = relevance_of(source, *start, *matchers, needs_of(*matchers), memo);
    if (!relevance) return base::fail("file-search:stale-query");
    plan.after = key_of(source, Ranked{*start, *relevance});
  }
  plan.nothing_asked = (q.text.empty() && q.extension.empty()) || (plan.terms.empty() && q.extension.empty());

  const std::size_t count = source.count();
  const std::size_t chunks = chunk_count(count, parallel, cancel);
  std::vector<ChunkOutcome> outcomes(chunks);
  if (chunks == 1) {
    outcomes[0] = scan_chunk(source, 0, count, plan, cancel);
  } else {
    const auto bounds = [&](std::size_t k) { return count * k / chunks; };
    using Handle = decltype(base::Runtime::global().spawn_blocking(std::function<ChunkOutcome()>{}));
    std::vector<Handle> handles;
    handles.reserve(chunks - 1);
    for (std::size_t k = 1; k < chunks; ++k)
      handles.push_back(base::Runtime::global().spawn_blocking(std::function<ChunkOutcome()>(
          [&, k] { return scan_chunk(source, bounds(k), bounds(k + 1), plan, cancel); })));
    outcomes[0] = scan_chunk(source, bounds(0), bounds(1), plan, cancel);
    // Every chunk is joined before the pass ends: they read this frame.
    for (std::size_t k = 1; k < chunks; ++k) {
      auto joined = handles[k - 1].join();
      if (joined)
        outcomes[k] = std::move(*joined);
      else
        outcomes[k].cancelled = true;
    }
  }

  std::uint64_t total = 0;
  std::uint64_t after_count = 0;
  ResultFingerprint fingerprint;
  std::vector<Ranked> merged;
  for (auto& outcome : outcomes) {
    if (outcome.refused) return base::fail("file-search:query");
    if (outcome.cancelled) return base::fail(kCancelled);
    total += outcome.total;
    after_count += outcome.after_count;
    fingerprint.merge(outcome.fingerprint);
    merged.insert(merged.end(), outcome.heap.begin(), outcome.heap.end());
  }
  if (cancel.superseded()) return base::fail(kCancelled);

  const auto less = order_of(source, q.sort);
  const std::size_t kept = std::min<std::size_t>(merged.size(), static_cast<std::size_t>(limit));
  std::partial_sort(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(kept), merged.end(), less);
  merged.resize(kept);
  QueryPage page;
  page.rows.reserve(merged.size());
  for (const auto& ranked : merged) page.rows.push_back(to_row(source, ranked.position));
  page.total = total;
  page.extensions = extension_list(extensions);
  page.more = page.rows.size() < after_count;
  page.fingerprint = fingerprint.text();
  return page;
}

}  // namespace

base::Result<QueryPage> execute_query(std::span<const IndexEntry> entries, const Query& query, std::uint64_t limit,
                                      const ExtensionCounts& extensions, const QueryCancel& cancel) {
  return execute_query_variant(entries, query, limit, std::nullopt, extensions, cancel);
}

base::Result<QueryPage> execute_query_variant(std::span<const IndexEntry> entries, const Query& query,
                                              std::uint64_t limit, std::optional<std::size_t> start,
                                              const ExtensionCounts& extensions, const QueryCancel& cancel) {
  return run_query(RecordSource{entries}, query, limit, start, extensions, cancel, false);
}

base::Result<QueryPage> execute_query(const EntryList& entries, const Query& query, std::uint64_t limit,
                                      const ExtensionCounts& extensions, const QueryCancel& cancel) {
  return execute_query_variant(entries, query, limit, std::nullopt, extensions, cancel);
}

base::Result<QueryPage> execute_query_variant(const EntryList& entries, const Query& query, std::uint64_t limit,
                                              std::optional<std::size_t> start, const ExtensionCounts& extensions,
                                              const QueryCancel& cancel) {
  return run_query(ColumnSource{entries.cache()}, query, limit, start, extensions, cancel, true);
}

}  // namespace native_runtime::file_search
