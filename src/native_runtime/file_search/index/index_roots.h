#pragma once
// The roots a user configures, checked and made canonical before an index
// operation starts, and the check that a file to be shown in the file
// manager lies inside them. Local folders are resolved here; folders on
// network file systems (or on no known mount) by a worker child under an
// 8-second limit, so an unreachable share cannot hold the caller.
#include <atomic>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace os {
class Env;
struct MountTable;
}  // namespace os

namespace native_runtime::file_search {

inline constexpr std::size_t kMaxIndexRoots = 32;
inline constexpr std::size_t kMaxRootTextBytes = 32768;

// "file-search:scope" unless the path is absolute, has no ".." component, is
// at most 32768 bytes and holds no character below U+0020.
base::Status resolve_user_path(std::string_view path);

// 1 to 32 texts to canonical folders, ascending, without duplicates and
// without roots below another. Errors: "file-search:scope",
// "file-search:cancelled", "file-search:scope-unavailable" (missing, or the
// worker could not resolve it), "file-search:scope-timeout",
// "file-search:worker".
base::Result<std::vector<std::string>> normalize_index_roots(os::Env& env, const os::MountTable& mounts,
                                                             std::span<const std::string> texts,
                                                             const std::atomic<bool>& cancel);

// Of sorted roots, those that do not lie below another of them.
std::vector<std::string> collect_index_roots(std::span<const std::string> sorted);

// Shows the file selected in its folder when it lies in one of the roots
// (its parent resolved through links): "file-search:forbidden" when not,
// "file-search:unavailable", "file-search:not-file", "file-search:invalid-path",
// "file-search:explorer".
base::Status reveal_indexed_path(os::Env& env, const os::MountTable& mounts, std::span<const std::string> roots,
                                 std::string_view path);

// The same for a network path, checked and shown by a worker child.
base::Status reveal_via_worker(os::Env& env, std::string_view path, std::string_view root);

}  // namespace native_runtime::file_search
