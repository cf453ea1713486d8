#pragma once
// The order of every folder's children (largest first, then by name as UTF-8
// bytes, then by id), set once when a result is finished, and one page of a
// finished result's folder as the front end browses it.
#include <cstdint>

#include "base/result.h"
#include "native_runtime/disk_space/records.h"

namespace native_runtime::disk_space {

inline constexpr std::uint64_t kDefaultPageLimit = 100;
inline constexpr std::uint64_t kMaxPageLimit = 100;
inline constexpr std::size_t kMaxTiles = 60;
inline constexpr std::string_view kNodeError = "disk:node";

// Builds the child lists from the nodes' parents and orders each of them,
// large results on up to `threads` threads.
void order_children(DiskScanResult& result, unsigned threads = 1);

// "disk:node" for an id past the last node or a node that is no directory.
base::Result<DiskChildrenPage> build_children_page(const DiskScanResult& result, std::uint64_t node_id,
                                                   std::uint64_t offset, std::uint64_t limit);

}  // namespace native_runtime::disk_space
