/*
 * Turns JSON and sort names into query values and picks the root that governs a result path.
 */
#include "payload/file_search_query.h"

#include "payload/path_rules.h"
#include "payload/read.h"

namespace payload::file_search {

base::Result<Sort> parse_sort_name(std::string_view name) {
  const auto& names = EnumTraits<Sort>::names;
  // names and values run in parallel, so the index found in one selects the sort in the other.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return EnumTraits<Sort>::values[i];
  return base::fail(messages::unknown_variant(name, names));
}

base::Result<Sort> read_sort(const Json& value) { return from_value<Sort>(value); }

base::Result<Query> read_query(const Json& value) { return from_value<Query>(value); }

std::optional<std::size_t> resolve_service_path(const std::filesystem::path& path,
                                                std::span<const std::filesystem::path> roots) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (!path_starts_with(path.native(), roots[i].native(), kNativePathStyle)) continue;
    // With roots /a and /a/b in either order, /a/b/c picks /a/b; >= lets the later of two equally
    // long roots win.
    if (!best || roots[i].native().size() >= roots[*best].native().size()) best = i;
  }
  return best;
}

}  // namespace payload::file_search
