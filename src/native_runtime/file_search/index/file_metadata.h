#pragma once
// What the walks read of a path without opening it: its own metadata (a final
// link described, not followed), whether a folder is to be listed, and the
// index entry of a file. Folder links and mount points are the "reparse-point
// folders" of the index: a symbolic link whose target is a folder, or a
// folder on which another file system is mounted. Any other symbolic link is
// a file without a size.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "native_runtime/file_search/index/entry_cache.h"

namespace native_runtime::file_search {

struct FileMetadata {
  bool directory = false;       // a folder, or a link whose target is one
  bool reparse_point = false;   // a symbolic link, or a folder that is a mount point
  bool symbolic_link = false;   // the name stands for another path
  bool mount_point = false;     // a folder with another file system mounted on it
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;  // whole seconds since 1970; none before
};

// The path's own metadata; the system's text when it cannot be read.
base::Result<FileMetadata> read_file_metadata(std::string_view path);

// Whether a folder is listed: a plain folder always; a mount point only when
// `allow_mount_point` (the root of a scan); other reparse-point folders only
// when they are cloud placeholders; anything else never.
bool should_descend(std::string_view path, const FileMetadata& metadata, bool allow_mount_point);

inline constexpr std::uint32_t kDirectoryAttribute = 0x10;

// The cloud-files placeholder test on a reparse tag and attributes: a folder
// whose tag with bits 0xF000 cleared is 0x9000001A.
bool is_cloud_placeholder_tag(std::uint32_t reparse_tag, std::uint32_t attributes);
// Linux file systems carry no reparse tags, so no folder here is a cloud
// placeholder; the path is never opened.
bool is_cloud_placeholder_dir(std::string_view path);

// The entry of a file from its own metadata: "file-search:unavailable" when
// it cannot be read, "file-search:not-file" for a folder (a link to one
// included) or a path without a file name or parent. A symbolic link has no
// size.
base::Result<IndexEntry> build_index_entry(std::string_view path, std::int64_t id);

}  // namespace native_runtime::file_search
