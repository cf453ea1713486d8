#pragma once
// Removal of entries from the index: from the database in transactions of at
// most 256 paths, then from the cache, one chunk at a time, so queries read
// the cache while the database changes.
#include <span>
#include <string_view>

#include "base/result.h"
#include "native_runtime/file_search/index/entry_cache.h"

namespace native_runtime::file_search {

class IndexStorage;
struct IndexState;

inline constexpr std::size_t kRemovalChunkPaths = 256;

// Deletes the paths from the database and the cache. A failing chunk stays in
// the cache (and the database); earlier chunks stay deleted. Paths the cache
// does not know are deleted from the database only.
base::Status delete_entries_by_path(std::span<const SharedPath> paths, IndexStorage& storage, IndexState& state);

// Removes every cached entry, and its row, that lies under `root`.
base::Status remove_entries_under(std::string_view root, IndexStorage& storage, IndexState& state);

}  // namespace native_runtime::file_search
