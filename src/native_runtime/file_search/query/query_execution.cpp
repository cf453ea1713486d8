#include "native_runtime/file_search/query/query_execution.h"

#include <algorithm>
#include <array>
#include <functional>
#include <thread>
#include <vector>

#include "base/cores.h"
#include "base/runtime.h"

#include "native_runtime/file_search/index/name_grams.h"
#include "native_runtime/file_search/query/entry_fingerprint.h"
#include "native_runtime/file_search/query/query_matchers.h"
#include "native_runtime/file_search/query/query_order.h"
#include "pinyin/pinyin.h"

namespace native_runtime::file_search {
namespace {

constexpr std::string_view kNoExtensionFilter = "__none__";
constexpr std::uint32_t kParentLevel = 8;
constexpr const char* kCancelled = "file-search:cancelled";

bool passes_extension_filter(std::string_view extension, std::string_view filter) {
  if (filter.empty()) return true;
  if (filter == kNoExtensionFilter) return extension.empty();
  return extension == filter;
}

std::vector<std::string> extension_list(const ExtensionCounts& extensions) {
  std::vector<std::string> out;
  out.reserve(extensions.size());
  for (const auto& [extension, count] : extensions) out.push_back(extension);
  return out;
}

// Entries as a list of whole records: the reference road, which matches
// every name and tests every parent on its own.
struct RecordSource {
  std::span<const IndexEntry> entries;
  std::size_t count() const { return entries.size(); }
  std::string_view name(std::size_t i) const { return entries[i].name; }
  std::string_view parent(std::size_t i) const { return *entries[i].parent; }
  std::optional<std::uint32_t> folder(std::size_t) const { return std::nullopt; }
  const EntryCache* folder_cache() const { return nullptr; }
  void prefetch_entry(std::size_t) const {}
  void prefetch_texts(std::size_t) const {}
  NameGrams grams(std::size_t) const { return {~0u, ~std::uint64_t{0}}; }
  struct Extensions {
    std::span<const IndexEntry> entries;
    std::string_view filter;
    bool passes(std::size_t i) const { return passes_extension_filter(entries[i].extension, filter); }
  };
  Extensions extension_filter(std::string_view filter) const { return {entries, filter}; }
  std::vector<std::string> extension_names(const ExtensionCounts& extensions) const {
    return extension_list(extensions);
  }
  std::string_view extension(std::size_t i) const { return entries[i].extension; }
  std::optional<std::uint64_t> size(std::size_t i) const { return entries[i].size; }
  std::optional<std::uint64_t> modified(std::size_t i) const { return entries[i].modified; }
  std::int64_t id(std::size_t i) const { return entries[i].id; }
  bool scanned(std::size_t i) const { return entries[i].scanned; }
  std::uint64_t fingerprint(std::size_t i) const { return entry_fingerprint_hash(entries[i]); }
  // Every rank is found by the whole order, every entry read as a record.
  static constexpr bool kRanksByKeys = false;
  static constexpr bool kColumns = false;
  EntryCache::GramColumns gram_columns() const { return {}; }
  std::uint32_t name_key(std::size_t) const { return 0; }
};

// Entries as the cache's columns.
struct ColumnSource {
  const EntryCache& cache;
  std::size_t count() const { return cache.size(); }
  std::string_view name(std::size_t i) const { return cache.name(i); }
  std::string_view parent(std::size_t i) const { return cache.parent(i); }
  std::optional<std::uint32_t> folder(std::size_t i) const { return cache.folder_number(i); }
  const EntryCache* folder_cache() const { return &cache; }
  void prefetch_entry(std::size_t i) const { cache.prefetch_entry(i); }
  void prefetch_texts(std::size_t i) const { cache.prefetch_texts(i); }
  NameGrams grams(std::size_t i) const { return {cache.name_summary(i), cache.name_grams(i)}; }
  // The filter as an extension number: one compare per entry.
  struct Extensions {
    const EntryCache& cache;
    std::optional<std::uint32_t> number;
    bool passes(std::size_t i) const { return number && cache.extension_number(i) == *number; }
  };
  Extensions extension_filter(std::string_view filter) const {
    return {cache, cache.find_extension_number(filter == kNoExtensionFilter ? std::string_view{} : filter)};
  }
  // The cache keeps the list of its own counts.
  std::vector<std::string> extension_names(const ExtensionCounts& extensions) const {
    return &extensions == &cache.extension_counts() ? cache.extension_names() : extension_list(extensions);
  }
  std::string_view extension(std::size_t i) const { return cache.extension(i); }
  std::optional<std::uint64_t> size(std::size_t i) const { return cache.size_of(i); }
  std::optional<std::uint64_t> modified(std::size_t i) const { return cache.modified(i); }
  std::int64_t id(std::size_t i) const { return cache.id(i); }
  bool scanned(std::size_t i) const { return cache.scanned(i); }
  std::uint64_t fingerprint(std::size_t i) const { return cache.fingerprint(i); }
  // Most ranks are found from the columns and the name's key; the pass
  // reads the grams and folders as columns.
  static constexpr bool kRanksByKeys = true;
  static constexpr bool kColumns = true;
  EntryCache::GramColumns gram_columns() const { return cache.gram_columns(); }
  std::uint32_t name_key(std::size_t i) const { return cache.name_key(i); }
};

// What each term asks of the names' grams, with its length.
struct TermPlan {
  TermNeeds needs;
  std::size_t length = 0;
};

std::vector<TermPlan> plans_of(const std::vector<TermMatcher>& matchers, const std::vector<std::string>& terms) {
  std::vector<TermPlan> plans;
  plans.reserve(matchers.size());
  for (std::size_t k = 0; k < matchers.size(); ++k) plans.push_back({TermNeeds::of(matchers[k].get()), terms[k].size()});
  return plans;
}

// Whether each term is in each folder text of the cache, found out once per
// folder and pass (a folder's files all ask alike), from the grams of the
// text, and for a folder that has its leading folder cached from that
// folder's answer and the rest of the text.
class FolderTerms {
 public:
  FolderTerms(const EntryCache* cache, const std::vector<TermMatcher>& matchers, const std::vector<TermPlan>& plans)
      : cache_(cache),
        matchers_(matchers),
        plans_(plans),
        folders_(cache ? cache->folder_numbers() : 0),
        known_(matchers.size() * folders_, kUnknown) {}

  bool contains(std::size_t term, std::uint32_t folder) {
    std::uint8_t& known = known_[term * folders_ + folder];
    if (known == kUnknown) known = search(term, folder) ? kFound : kMissing;
    return known == kFound;
  }

 private:
  static constexpr std::uint8_t kUnknown = 0, kMissing = 1, kFound = 2;

  bool search(std::size_t term, std::uint32_t folder) {
    const FolderView view = cache_->folder_view(folder);
    if (view.text.size() > kMatcherSearchLimit) return false;
    const TermPlan& plan = plans_[term];
    const auto* matcher = matchers_[term].get();
    if (view.up != kNoFolder && plan.length <= kTailOverlap + 1) {
      // A match that is not in the leading folder's text ends after it.
      if (contains(term, view.up)) return true;
      if (!plan.needs.may_contain({view.tail_summary, view.tail_grams})) return false;
      const std::string_view tail = view.text.substr(view.up_length - std::min(view.up_length, plan.length - 1));
      return pinyin_matcher_match(matcher, tail.data(), tail.size());
    }
    if (!plan.needs.may_contain({view.summary, view.grams})) return false;
    return pinyin_matcher_match(matcher, view.text.data(), view.text.size());
  }

  const EntryCache* cache_;
  const std::vector<TermMatcher>& matchers_;
  const std::vector<TermPlan>& plans_;
  std::size_t folders_;
  std::vector<std::uint8_t> known_;
};

// No relevance: some term matches neither the name nor the parent.
constexpr std::uint32_t kNoRelevance = 0xFFFFFFFFu;

// The sum of the terms' levels: the name's level, else 8 when the parent
// contains the term; kNoRelevance when a term matches neither. A name whose
// grams rule a term out goes straight to its parent. Inlined into the pass:
// it runs for every entry.
template <class Source>
[[gnu::always_inline]] inline std::uint32_t relevance_of(const Source& source, std::size_t i,
                                          const std::vector<TermMatcher>& matchers,
                                          const std::vector<TermPlan>& plans, FolderTerms& folders) {
  const NameGrams grams = source.grams(i);
  std::uint32_t relevance = 0;
  for (std::size_t k = 0; k < matchers.size(); ++k) {
    const auto* matcher = matchers[k].get();
    std::int32_t level = 0;
    if (plans[k].needs.may_match(grams)) {
      const std::string_view name = source.name(i);
      level = pinyin_matcher_match_level(matcher, name.data(), name.size());
    }
    if (level > 0) {
      relevance += static_cast<std::uint32_t>(level);
      continue;
    }
    bool in_parent = false;
    if (const auto folder = source.folder(i)) {
      in_parent = folders.contains(k, *folder);
    } else {
      const std::string_view parent = source.parent(i);
      in_parent = pinyin_matcher_match(matcher, parent.data(), parent.size());
    }
    if (!in_parent) return kNoRelevance;
    relevance += kParentLevel;
  }
  return relevance;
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

// An entry that others are ranked against (the heap's last, the cursor),
// with its name's key.
struct Bound {
  RankedKey key;
  std::uint32_t name_key = 0;
};

// Entry `ranked` against the bound where the sort's rule on the values it
// reads from the columns, or else the names' keys, tells them apart; equal
// where only the whole order can.
template <class Source>
std::strong_ordering rough_order(const Source& source, const Ranked& ranked, const Bound& bound, Sort sort) {
  const std::uint32_t name_key = source.name_key(ranked.position);
  switch (sort) {
    case Sort::NameAsc: return name_key <=> bound.name_key;
    case Sort::NameDesc: return bound.name_key <=> name_key;
    case Sort::Relevance:
      if (auto c = ranked.relevance <=> bound.key.relevance; c != 0) return c;
      break;
    case Sort::Newest:
    case Sort::Oldest:
    case Sort::Largest:
    case Sort::Smallest: {
      const std::size_t i = ranked.position;
      const bool by_size = sort == Sort::Largest || sort == Sort::Smallest;
      const RankedKey values{{}, {}, by_size ? source.size(i) : std::nullopt,
                             by_size ? std::nullopt : source.modified(i), 0, ranked.relevance};
      if (auto c = compare_sort_rule(values, bound.key, sort); c != 0) return c;
      break;
    }
  }
  return name_key <=> bound.name_key;
}

// Entry `ranked` against the bound in the whole order.
template <class Source>
std::strong_ordering order_against(const Source& source, const Ranked& ranked, const Bound& bound, Sort sort) {
  if constexpr (Source::kRanksByKeys) {
    if (auto c = rough_order(source, ranked, bound, sort); c != 0) return c;
  }
  return compare_ranked_keys(key_of(source, ranked), bound.key, sort);
}

template <class Source>
Bound bound_of(const Source& source, const Ranked& ranked) {
  return {key_of(source, ranked), source.name_key(ranked.position)};
}

template <class Source>
auto order_of(const Source& source, Sort sort) {
  return [&source, sort](const Ranked& a, const Ranked& b) {
    return compare_ranked_keys(key_of(source, a), key_of(source, b), sort) < 0;
  };
}

// The most terms the pass over the columns takes in its tight loop.
constexpr std::size_t kTightTerms = 4;

// The entries of [from, to) that may match, written from `out` on (one past
// the last is returned): the extension is the one asked for (when
// `extension` is below kWideExtension), and each term may match the name or
// is in the folder, which neighbouring entries nearly always share. A slot
// past the last may be written.
template <std::size_t Terms, class InFolder>
std::uint32_t* gather_columns(const EntryCache::GramColumns& columns, std::size_t from, std::size_t to,
                              std::uint32_t extension, const TermNeeds* needs, InFolder&& in_folder,
                              std::uint32_t* out) {
  std::array<TermNeeds, Terms> term{};
  for (std::size_t k = 0; k < Terms; ++k) term[k] = needs[k];
  const bool filtered = extension < EntryCache::kWideExtension;
  std::uint32_t last_folder = kNoFolder;
  unsigned known = 0, found = 0;  // bit k: term k was looked for, and found, in the last folder
  if constexpr (Terms == 1) {
    // One term: its needs in registers and the last folder's answer.
    const std::uint32_t bytes = term[0].bytes;
    const std::uint64_t pairs[2] = {term[0].pairs[0], term[0].pairs[1]};
    const std::uint64_t pinyin[2] = {term[0].pinyin[0], term[0].pinyin[1]};
    bool last_in = false;
    for (std::size_t i = from; i < to; ++i) {
      const std::uint32_t summary = columns.summaries[i];
      const std::uint64_t word = columns.grams[i];
      const unsigned han = summary >> 31;
      bool may = ((summary & bytes) == bytes && (word & pairs[han]) == pairs[han]) || (word & pinyin[han]) != 0;
      if (!may) {
        const std::uint32_t folder = columns.folders[i];
        if (folder != last_folder) {
          last_folder = folder;
          last_in = in_folder(0, folder);
        }
        may = last_in;
      }
      if (filtered) may = may && columns.extensions[i] == extension;
      *out = static_cast<std::uint32_t>(i);
      out += may;
    }
    return out;
  }
  for (std::size_t i = from; i < to; ++i) {
    bool may = !filtered || columns.extensions[i] == extension;
    if (may && Terms > 0) {
      const NameGrams grams{columns.summaries[i], columns.grams[i]};
      for (std::size_t k = 0; k < Terms; ++k) {
        if (term[k].may_match(grams)) continue;
        const std::uint32_t folder = columns.folders[i];
        if (folder != last_folder) {
          last_folder = folder;
          known = found = 0;
        }
        const unsigned bit = 1u << k;
        if (!(known & bit)) {
          known |= bit;
          if (in_folder(k, folder)) found |= bit;
        }
        if (!(found & bit)) {
          may = false;
          break;
        }
      }
    }
    *out = static_cast<std::uint32_t>(i);
    out += may;
  }
  return out;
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
  const auto plans = plans_of(*matchers, plan.terms);
  FolderTerms folders(source.folder_cache(), *matchers, plans);
  const Query& q = plan.query;
  const bool filtered = !q.extension.empty();
  const auto extensions = source.extension_filter(q.extension);
  const auto less = order_of(source, q.sort);
  out.heap.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(plan.limit, end - begin)) + 1);
  std::optional<Bound> after;
  if (plan.after) after = Bound{*plan.after, name_key_of(plan.after->name)};
  // The heap's last entry once the heap is full.
  std::optional<Bound> last;
  const std::size_t terms = matchers->size();
  // Whether entry i may match: every term may match its name or is in its
  // folder. Most entries fail here on their columns alone.
  // Neighbouring entries nearly always share their folder: what the terms
  // found in the last one is kept at hand (bit k of `known` and `found` for
  // term k).
  std::uint32_t memo_folder = kNoFolder;
  std::uint64_t known = 0, found = 0;
  const auto in_folder = [&](std::size_t k, std::uint32_t folder) {
    if (k >= 64) return folders.contains(k, folder);
    if (folder != memo_folder) {
      memo_folder = folder;
      known = found = 0;
    }
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (!(known & bit)) {
      known |= bit;
      if (folders.contains(k, folder)) found |= bit;
    }
    return (found & bit) != 0;
  };
  const auto may_match = [&](std::size_t i) {
    if (filtered && !extensions.passes(i)) return false;
    const NameGrams grams = source.grams(i);
    for (std::size_t k = 0; k < terms; ++k) {
      if (plans[k].needs.may_match(grams)) continue;
      const auto folder = source.folder(i);
      if (folder && !in_folder(k, *folder)) return false;
    }
    return true;
  };
  // The candidates of several blocks are read together: their names, folders
  // and columns are asked for all at once, so the memory serves them side
  // by side instead of one after the other.
  constexpr std::size_t kGathered = 32;
  constexpr std::size_t kSparse = 4;  // at most one entry in this many
  constexpr std::size_t kGatherEntries = 16 * kSupersedeCheckInterval;
  std::array<std::uint32_t, kGathered + kSupersedeCheckInterval> candidates;
  std::size_t count = 0;
  const auto rank_candidates = [&] {
    // Their names and folders are read when there are terms; candidates
    // close together are read in the order of the columns, which the memory
    // already streams.
    if (terms > 0 && count > 0 && (candidates[count - 1] - candidates[0]) / kSparse >= count) {
      for (std::size_t c = 0; c < count; ++c) source.prefetch_entry(candidates[c]);
      for (std::size_t c = 0; c < count; ++c) source.prefetch_texts(candidates[c]);
    }
    for (std::size_t c = 0; c < count; ++c) {
      const std::size_t i = candidates[c];
      const std::uint32_t relevance = relevance_of(source, i, *matchers, plans, folders);
      if (relevance == kNoRelevance) continue;
      ++out.total;
      out.fingerprint.add(source.fingerprint(i));
      const Ranked ranked{i, relevance};
      if (after && order_against(source, ranked, *after, q.sort) <= 0) continue;
      if (out.heap.size() < plan.limit) {
        out.heap.push_back(ranked);
        std::push_heap(out.heap.begin(), out.heap.end(), less);
        if (out.heap.size() == plan.limit) last = bound_of(source, out.heap.front());
      } else if (order_against(source, ranked, *last, q.sort) < 0) {
        std::pop_heap(out.heap.begin(), out.heap.end(), less);
        out.heap.back() = ranked;
        std::push_heap(out.heap.begin(), out.heap.end(), less);
        last = bound_of(source, out.heap.front());
      }
      ++out.after_count;
    }
    count = 0;
  };
  // Over the columns, with no count to report, at most kTightTerms terms
  // and an extension filter, if any, by a number the column holds: the loop
  // reads the columns straight.
  bool tight = false;
  std::uint32_t tight_extension = EntryCache::kWideExtension;
  std::array<TermNeeds, kTightTerms> tight_needs{};
  if constexpr (Source::kColumns) {
    tight = !cancel.on_scanned && !plan.nothing_asked && terms <= kTightTerms &&
            (!filtered || (extensions.number && *extensions.number < EntryCache::kWideExtension));
    if (filtered && extensions.number) tight_extension = *extensions.number;
    for (std::size_t k = 0; tight && k < terms; ++k) tight_needs[k] = plans[k].needs;
  }
  const auto columns = source.gram_columns();
  const auto gather = [&](std::size_t from, std::size_t to, std::uint32_t* out) {
    const auto in_folder = [&](std::size_t k, std::uint32_t folder) { return folders.contains(k, folder); };
    const auto* needs = tight_needs.data();
    switch (terms) {
      case 0: return gather_columns<0>(columns, from, to, tight_extension, needs, in_folder, out);
      case 1: return gather_columns<1>(columns, from, to, tight_extension, needs, in_folder, out);
      case 2: return gather_columns<2>(columns, from, to, tight_extension, needs, in_folder, out);
      case 3: return gather_columns<3>(columns, from, to, tight_extension, needs, in_folder, out);
      default: return gather_columns<kTightTerms>(columns, from, to, tight_extension, needs, in_folder, out);
    }
  };
  std::uint64_t scanned = 0;
  std::size_t gathered_from = begin;
  for (std::size_t block = begin; block < end; block += kSupersedeCheckInterval) {
    if (cancel.superseded()) {
      out.cancelled = true;
      return out;
    }
    const std::size_t block_end = std::min(end, block + kSupersedeCheckInterval);
    if (tight) {
      count = gather(block, block_end, candidates.data() + count) - candidates.data();
    } else {
      for (std::size_t i = block; i < block_end; ++i) {
        ++scanned;
        if (cancel.on_scanned) cancel.on_scanned(scanned);
        if (!plan.nothing_asked && may_match(i)) candidates[count++] = static_cast<std::uint32_t>(i);
      }
    }
    if (count >= kGathered || block_end - gathered_from >= kGatherEntries || block_end == end) {
      rank_candidates();
      gathered_from = block_end;
    }
  }
  return out;
}

// The chunks of a pass: one when the pass is small or counted entry by entry
// (the count is the scan's own order), else about one per core.
std::size_t chunk_count(std::size_t entries, bool parallel, const QueryCancel& cancel) {
  if (!parallel || cancel.on_scanned || entries < 2 * kQueryChunkEntries) return 1;
  const std::size_t cores = base::usable_cores();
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
    const auto plans = plans_of(*matchers, plan.terms);
    FolderTerms folders(source.folder_cache(), *matchers, plans);
    const std::uint32_t relevance = relevance_of(source, *start, *matchers, plans, folders);
    if (relevance == kNoRelevance) return base::fail("file-search:stale-query");
    plan.after = key_of(source, Ranked{*start, relevance});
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
  page.extensions = source.extension_names(extensions);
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
