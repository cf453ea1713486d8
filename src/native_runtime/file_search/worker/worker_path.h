#pragma once
// The decoder of every path that travels in a worker message, on both sides:
// the UTF-16LE bytes of path_codec.h back to the path, which must be one the
// worker may touch.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace native_runtime::file_search {

inline constexpr std::size_t kMaxWorkerPathBytes = 65534;      // on the wire
inline constexpr std::size_t kMaxWorkerPathTextBytes = 32768;  // decoded

// More than 65534 bytes: "file-search:scope"; an odd count: "file-search:cache";
// then the path must pass validate_worker_path.
base::Result<std::string> decode_worker_path(std::span<const std::uint8_t> bytes);

// "file-search:scope" unless the path is absolute, at most 32768 bytes long,
// has no ".." component and no byte below 0x20.
base::Status validate_worker_path(std::string_view path);

// Whether `path` lies below `root`, component by component, and is not the
// root itself.
bool path_lies_below(std::string_view path, std::string_view root);

// The system's canonical form of a path (links resolved); none on failure.
std::optional<std::string> canonical_path(std::string_view path);

}  // namespace native_runtime::file_search
