// A query from the page (text, extension filter, sort) over a small entry
// cache: it is refused only with "file-search:query"; otherwise the rows are
// in strictly ascending order, the total counts every match whatever the
// limit, the fingerprint does not depend on the limit, and a page after the
// first one's last row continues it.
// Input: one byte for the sort, then the text and the extension split at the
// first 0xFF byte.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "native_runtime/file_search/query/query_execution.h"
#include "native_runtime/file_search/query/query_order.h"

using namespace native_runtime::file_search;

namespace {

const EntryCache& sample_cache() {
  static const EntryCache cache = [] {
    EntryCache c;
    const char* paths[] = {"/home/u/docs/Report.PDF",
                           "/home/u/docs/report",
                           "/home/u/\u4E2D\u56FD.txt",
                           "/srv/\u91CD\u5E86/a b.txt",
                           "/srv/file007",
                           "/srv/file7",
                           "/srv/FILE10.tar.gz",
                           "/srv/.bashrc",
                           "/srv/x\xFFy.doc",
                           "/srv/\u5415.md"};
    std::int64_t id = 1;
    for (const char* path : paths) {
      const std::optional<std::uint64_t> size = id % 3 == 0 ? std::nullopt : std::optional<std::uint64_t>(id * 7);
      const std::optional<std::uint64_t> modified = id % 4 == 0 ? std::nullopt : std::optional<std::uint64_t>(100 - id);
      cache_upsert(c, make_index_entry(path, size, modified, id, id % 2 == 0).value());
      ++id;
    }
    return c;
  }();
  return cache;
}

base::Result<QueryPage> run(const Query& query, std::uint64_t limit, std::optional<std::size_t> start = {}) {
  const EntryCache& cache = sample_cache();
  return execute_query_variant(cache.entries(), query, limit, start, cache.extension_counts(), QueryCancel{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::text_of(data + 1, size - 1);
  const std::size_t cut = rest.find('\xFF');
  Query query;
  query.sort = static_cast<Sort>(data[0] % 7);
  query.text = std::string(rest.substr(0, cut));
  if (cut != std::string_view::npos) query.extension = std::string(rest.substr(cut + 1));

  const auto all = run(query, kMaxQueryLimit);
  if (!all) {
    FUZZ_CHECK(all.error() == "file-search:query");
    return 0;
  }
  FUZZ_CHECK(all->total == all->rows.size());
  FUZZ_CHECK(!all->more);
  const EntryCache& cache = sample_cache();
  for (std::size_t i = 1; i < all->rows.size(); ++i) {
    const auto& a = cache.entry(*cache.find_id(std::stoll(all->rows[i - 1].id)));
    const auto& b = cache.entry(*cache.find_id(std::stoll(all->rows[i].id)));
    // Relevance is not in the row; the orders that do not use it are checked.
    if (query.sort != Sort::Relevance) FUZZ_CHECK(compare_query_entries({&a, 0}, {&b, 0}, query.sort) < 0);
  }

  const auto first = run(query, 2);
  FUZZ_CHECK(first && first->total == all->total && first->fingerprint == all->fingerprint);
  FUZZ_CHECK(first->more == (all->rows.size() > 2));
  if (!first->rows.empty()) {
    const auto start = cache.find_id(std::stoll(first->rows.back().id));
    const auto next = run(query, kMaxQueryLimit, start);
    FUZZ_CHECK(next && next->total == all->total && next->fingerprint == all->fingerprint);
    FUZZ_CHECK(next->rows.size() + first->rows.size() == all->rows.size());
    for (std::size_t i = 0; i < next->rows.size(); ++i)
      FUZZ_CHECK(next->rows[i].id == all->rows[i + first->rows.size()].id);
  }
  return 0;
}
