#pragma once
// The generic file commands of the front end: existence, size, whole and
// bounded reads (not gated: the user picked what is read), and whole-file and
// chunk writes (gated, with the folders of the caller's Env). Every one
// reaches the disk through the Env. Bytes travel as vectors of octets.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::core::file_commands {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t kMaxReadBytes = 524'288'000;  // 500 MiB

// True when the path's metadata can be read (links followed); "Invalid path"
// for a NUL character.
base::Result<bool> exists_path(os::Env& env, const std::string& path);

// The size from the metadata (a folder's reported size too).
base::Result<std::uint64_t> get_file_size(os::Env& env, const std::string& path);

// The whole file, at most 500 MiB: "File too large (N MB, max 500MB)".
base::Result<Bytes> read_file_bytes(os::Env& env, const std::string& path);

// A regular file of at most `max_bytes` (1 to 500 MiB).
base::Result<Bytes> read_file_bytes_limited(os::Env& env, const std::string& path, std::uint64_t max_bytes);

// Replaces the file's content as one step (temporary sibling and rename), so
// a failure never leaves a half-written file; missing folders are created.
base::Status write_file_bytes(os::Env& env, const std::string& path, const Bytes& bytes);

// Writes at `offset`, creating the file; offset 0 truncates it first.
base::Status write_file_chunk(os::Env& env, const std::string& path, std::uint64_t offset, const Bytes& bytes);

}  // namespace native_runtime::core::file_commands
