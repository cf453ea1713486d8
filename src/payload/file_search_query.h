#pragma once
// The file-search query record, its sort order, and the choice of the root
// that governs a result path.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "payload/json_fwd.h"
#include "payload/record.h"

namespace payload {
namespace file_search {

enum class Sort { Relevance, NameAsc, NameDesc, Newest, Oldest, Largest, Smallest };

struct Query {
  std::string text;
  std::string extension;
  Sort sort = Sort::Relevance;
};

}  // namespace file_search

template <>
struct EnumTraits<file_search::Sort> {
  using Sort = file_search::Sort;
  static constexpr std::string_view name = "Sort";
  static constexpr std::array<std::string_view, 7> names{"relevance", "name-asc", "name-desc", "newest",
                                                         "oldest",    "largest",  "smallest"};
  static constexpr std::array<Sort, 7> values{Sort::Relevance, Sort::NameAsc, Sort::NameDesc, Sort::Newest,
                                              Sort::Oldest,    Sort::Largest, Sort::Smallest};
};

template <>
struct RecordTraits<file_search::Query> {
  using Query = file_search::Query;
  static constexpr std::string_view name = "Query";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{defaulted("text", &Query::text), defaulted("extension", &Query::extension),
                                            defaulted("sort", &Query::sort)};
};

namespace file_search {

// One of the seven names, exactly; the unknown-variant error otherwise.
base::Result<Sort> parse_sort_name(std::string_view name);
base::Result<Sort> read_sort(const Json& value);
base::Result<Query> read_query(const Json& value);

// The root that contains `path` by components (a path equal to a root counts),
// the longest in bytes, the later of equally long ones; none without one.
// Paths of this machine: POSIX components, compared exactly.
std::optional<std::size_t> resolve_service_path(const std::filesystem::path& path,
                                                std::span<const std::filesystem::path> roots);

}  // namespace file_search
}  // namespace payload
