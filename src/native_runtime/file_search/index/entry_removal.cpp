/*
 * Takes paths out of the database first and out of the in-memory cache second. The subtree variant
 * merely collects matching paths from the cache and hands them to the path-list variant, which
 * does the deleting.
 */
#include "native_runtime/file_search/index/entry_removal.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "native_runtime/file_search/index/index_database.h"
#include "native_runtime/file_search/index/index_state.h"
#include "os/path_codec.h"

namespace native_runtime::file_search {

base::Status delete_entries_by_path(std::span<const SharedPath> paths, IndexStorage& storage, IndexState& state) {
  while (!paths.empty()) {
    // The last chunk may be short: 600 paths go as 256, 256 and 88.
    const auto chunk = paths.first(std::min(paths.size(), kRemovalChunkPaths));
    paths = paths.subspan(chunk.size());
    if (auto deleted = delete_paths(storage, chunk); !deleted) return deleted;
    std::unique_lock lock(state.cache_mutex);
    for (const auto& path : chunk) cache_remove_path(state.cache, *path);
  }
  return {};
}

base::Status remove_entries_under(std::string_view root, IndexStorage& storage, IndexState& state) {
  std::vector<SharedPath> paths;
  {
    // This shared lock must end with the block, because delete_entries_by_path locks the same
    // mutex exclusively and would deadlock.
    std::shared_lock lock(state.cache_mutex);
    std::string path;
    for (std::size_t i = 0; i < state.cache.size(); ++i) {
      state.cache.path_into(i, path);
      if (os::path_lies_under(path, root)) paths.push_back(std::make_shared<const std::string>(path));
    }
  }
  return delete_entries_by_path(paths, storage, state);
}

}  // namespace native_runtime::file_search
