/*
 * Reads a path's metadata from the system and derives from it whether a folder is listed and how a
 * file is indexed. read_file_metadata supplies the structure that should_descend judges and
 * build_index_entry turns into an entry. No state is kept between calls.
 */
#include "native_runtime/file_search/index/file_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <string>

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace native_runtime::file_search {
namespace {

std::optional<std::uint64_t> whole_seconds_since_1970(std::int64_t seconds) {
  // A cast would wrap a negative time into a huge one: -1 would become 18446744073709551615.
  if (seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds);
}

// Older kernels do not report the mount-root attribute: a folder whose device
// differs from its parent's is a mount point then.
bool mount_root_by_device(const std::string& path, dev_t device) {
  struct stat parent {};
  if (::stat((path + "/..").c_str(), &parent) != 0) return false;
  struct stat self {};
  if (::stat(path.c_str(), &self) != 0) return false;
  // Inodes are compared only when the devices match, so equal numbers mean that ".." led back to
  // the folder itself, as it does at "/".
  return parent.st_dev != device || parent.st_ino == self.st_ino;
}

}  // namespace

base::Result<FileMetadata> read_file_metadata(std::string_view path) {
  const std::string text(path);
  // An embedded NUL would end the C string early, so statx would describe a shorter path than the
  // one asked for.
  if (text.empty() || text.find('\0') != std::string::npos) return base::fail(base::os_error_text(ENOENT));
  struct statx info {};
  if (::statx(AT_FDCWD, text.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME, &info) != 0) {
    return base::fail(base::last_os_error_text());
  }
  FileMetadata metadata;
  metadata.size = info.stx_size;
  metadata.modified = whole_seconds_since_1970(info.stx_mtime.tv_sec);
  if (S_ISLNK(info.stx_mode)) {
    metadata.symbolic_link = true;
    metadata.reparse_point = true;
    struct stat target {};
    // A dangling link fails stat here and therefore counts as a file, not as an error.
    metadata.directory = ::stat(text.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    return metadata;
  }
  if (S_ISDIR(info.stx_mode)) {
    metadata.directory = true;
    // The mask tells whether the attribute is reported at all; without it, a clear bit would not
    // prove that the folder is no mount point.
    if (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
      metadata.mount_point = (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    } else {
      metadata.mount_point = mount_root_by_device(text, makedev(info.stx_dev_major, info.stx_dev_minor));
    }
    metadata.reparse_point = metadata.mount_point;
  }
  return metadata;
}

bool should_descend(std::string_view path, const FileMetadata& metadata, bool allow_mount_point) {
  if (!metadata.directory) return false;
  if (!metadata.reparse_point) return true;
  if (allow_mount_point && metadata.mount_point) return true;
  // Folder links and disallowed mount points end here and get false, which keeps a walk from
  // following links in circles.
  return is_cloud_placeholder_dir(path);
}

bool is_cloud_placeholder_tag(std::uint32_t reparse_tag, std::uint32_t attributes) {
  // For example, 0x9000301A loses its 0x3000 to the mask and matches.
  return (reparse_tag & ~std::uint32_t{0xF000}) == 0x9000001A && (attributes & kDirectoryAttribute) != 0;
}

bool is_cloud_placeholder_dir(std::string_view) { return false; }

base::Result<IndexEntry> build_index_entry(std::string_view path, std::int64_t id) {
  const auto metadata = read_file_metadata(path);
  if (!metadata) return base::fail("file-search:unavailable");
  if (metadata->directory) return base::fail("file-search:not-file");
  std::optional<std::uint64_t> size;
  // For a link, statx reports the length of the target text, which is not a file size.
  if (!metadata->symbolic_link) size = metadata->size;
  auto entry = make_index_entry(std::string(path), size, metadata->modified, id, true);
  if (!entry) return base::fail("file-search:not-file");
  return std::move(*entry);
}

}  // namespace native_runtime::file_search
