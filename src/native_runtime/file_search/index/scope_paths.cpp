/*
 * Turns the byte entries of a scope policy into comparison keys, filters path lists in place, and
 * decides which rows of a worker's scan are kept. The equality and prefix tests come from payload
 * under a PathStyle, so a filter's style has to match the one its ExcludedPaths set was made with
 * for both tests to agree.
 */
#include "native_runtime/file_search/index/scope_paths.h"

#include "os/path_codec.h"

namespace native_runtime::file_search {
namespace {

constexpr std::size_t kScopeEntryMaxBytes = 65534;

// A null set and an empty one both exclude nothing; testing for them first saves building an
// equality key for each row.
bool not_excluded(std::string_view row_path, const WorkerRowFilter& filter) {
  if (!filter.excluded || filter.excluded->empty()) return true;
  return !filter.excluded->contains(row_path);
}

}  // namespace

base::Result<std::vector<std::string>> decode_scope_root_entries(std::span<const std::string> entries,
                                                                 PathStyle style) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) {
    if (entry.empty() || entry.size() > kScopeEntryMaxBytes) return base::fail("file-search:scope-policy");
    auto decoded = os::decode_path_bytes(entry);  // an odd length is "file-search:cache"
    if (!decoded) return base::fail(decoded.error());
    const std::string& path = *decoded;
    // These checks need the decoded path, since the raw entry is UTF-16LE bytes. One bad entry
    // fails the whole list, so no caller gets a partial set of keys.
    if (!payload::path_is_absolute(path, style) || payload::path_has_parent_part(path, style))
      return base::fail("file-search:scope-policy");
    keys.push_back(payload::path_compare_key(path, style));
  }
  return keys;
}

void retain_paths_not_listed(std::vector<std::string>& paths, std::span<const std::string> listed, PathStyle style) {
  if (listed.empty()) return;
  std::erase_if(paths, [&](const std::string& path) {
    for (const auto& other : listed)
      if (payload::paths_equal(path, other, style)) return true;
    return false;
  });
}

void retain_paths_not_equal(std::vector<std::string>& paths, std::string_view path, PathStyle style) {
  std::erase_if(paths, [&](const std::string& p) { return payload::paths_equal(p, path, style); });
}

bool worker_row_under_root(std::string_view row_path, const WorkerRowFilter& filter) {
  if (!payload::path_starts_with(row_path, filter.scan_root, filter.style)) return false;
  return not_excluded(row_path, filter);
}

bool worker_row_in_root(std::string_view row_path, const WorkerRowFilter& filter) {
  if (!payload::path_starts_with(row_path, filter.scan_root, filter.style)) return false;
  const auto row_root = payload::path_is_within_roots(filter.configured_roots, row_path, filter.style);
  const auto scan_root = payload::path_is_within_roots(filter.configured_roots, filter.scan_root, filter.style);
  // Past this line both paths have a governing root or neither has, so *scan_root below is read
  // only when set. Root texts are compared, not indices, so a root listed twice counts as one.
  if (row_root.has_value() != scan_root.has_value()) return false;
  if (row_root && filter.configured_roots[*row_root] != filter.configured_roots[*scan_root]) return false;
  return not_excluded(row_path, filter);
}

}  // namespace native_runtime::file_search
