#pragma once
// Folder work relative to an open folder, for the tools that walk, measure,
// move to the Trash or rename the user's files: a folder is opened once with
// no symbolic link anywhere on its path, and every later call names one entry
// inside it, so a link swapped in above it afterwards leads nowhere else.
//
//   auto folder = os::DirHandle::open_path("/home/u/Downloads");   // ELOOP on any link
//   os::EntryReader reader;                                          // one buffer per depth
//   if (auto started = reader.start(*folder); !started) ...
//   while (auto entry = reader.next()) { if (!*entry) break; ... (*entry)->name ... }
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/env.h"
#include "os/fd.h"
#include "os/files.h"

namespace os {

// The stat of a file that a later step must find again: any write moves the
// change time, even when the modification time is set back afterwards.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const FileInfo& info);

// statx of `name` below `dir_fd` (AT_FDCWD: a path), with fstatat's flags
// (AT_SYMLINK_NOFOLLOW, AT_EMPTY_PATH); the birth time where the file system
// keeps one.
OsResult<FileInfo> stat_at(int dir_fd, const char* name, int flags);

// The path with every link resolved (realpath).
OsResult<std::string> canonical_path(std::string_view path);

// How a link-free open walks the path: openat2 with RESOLVE_NO_SYMLINKS, or
// one openat a component (what kernels without openat2 get).
enum class LinkFreeRoad { Automatic, Openat2, ComponentWalk };

// Opens the absolute `path` with `flags` (O_CLOEXEC is added) when no
// component, the last included, is a symbolic link: ELOOP otherwise. A
// relative path, a NUL or a ".." component give EINVAL.
OsResult<UniqueFd> open_without_links(std::string_view path, int flags,
                                      LinkFreeRoad road = LinkFreeRoad::Automatic);

// What the listing says an entry is; only a hint (file systems may answer
// Unknown, and an entry may change before it is looked at).
enum class EntryTypeHint : std::uint8_t { Unknown, Regular, Directory, Symlink, Other };

struct DirEntry {
  std::string_view name;  // valid until the next call on its reader
  std::uint64_t inode = 0;
  EntryTypeHint type = EntryTypeHint::Unknown;
};

// An entry held by an O_PATH descriptor (never through a link) with its
// stat taken there: checks on it are on that very file, wherever its name
// points afterwards.
struct HeldEntry {
  UniqueFd fd;
  FileInfo info;
  // What it takes up on disk: less than its size when it is sparse.
  std::uint64_t allocated = 0;
};

class DirHandle {
 public:
  DirHandle() = default;
  explicit DirHandle(UniqueFd fd) : fd_(std::move(fd)) {}

  // The folder at the absolute `path`, no component of which is a link.
  static OsResult<DirHandle> open_path(std::string_view path, LinkFreeRoad road = LinkFreeRoad::Automatic);

  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }

  // The folder `name` inside this one, never through a link (ELOOP, or
  // ENOTDIR for anything else that is no folder).
  OsResult<DirHandle> open_child(std::string_view name) const;
  // This folder, and an entry of it without following a link (statx, so the
  // birth time comes along where the file system keeps one).
  OsResult<FileInfo> stat_self() const;
  OsResult<FileInfo> stat_entry(std::string_view name) const;
  // A regular file for reading. Anything else by its name is refused
  // unopened; one swapped in meanwhile is opened without blocking (a FIFO
  // without a writer, a device) and refused by fstat.
  std::expected<InputFile, InputOpenError> open_for_reading(std::string_view name) const;
  // A new file (O_EXCL, never through a link) for writing, with `mode` less
  // the umask.
  OsResult<UniqueFd> create_file(std::string_view name, std::uint32_t mode) const;
  // A new folder with `mode` less the umask, opened; EEXIST when the name is taken.
  OsResult<DirHandle> make_child(std::string_view name, std::uint32_t mode) const;
  // Removes a file or a link (unlinkat), or an empty folder.
  OsStatus remove_entry(std::string_view name) const;
  OsStatus remove_folder_entry(std::string_view name) const;
  // The entry `name` held open as it is now; a link is held as the link.
  OsResult<HeldEntry> hold_entry(std::string_view name) const;
  // Removes `name` only while it still names the held file (ESTALE when
  // another file was put in its place).
  OsStatus remove_held_entry(std::string_view name, const HeldEntry& held) const;
  // Moves `name` to `to` inside `into` unless `to` exists (EEXIST); EINVAL
  // where the file system cannot rename without replacing.
  OsStatus move_no_replace(std::string_view name, const DirHandle& into, std::string_view to) const;
  // A second name `to` inside `into` for the file `name` (EEXIST when taken).
  OsStatus link_entry(std::string_view name, const DirHandle& into, std::string_view to) const;
  // Makes the names created, moved or removed here durable.
  OsStatus sync() const;

 private:
  UniqueFd fd_;
};

// Whether `name` is one plain name: not empty, ".", "..", and without "/" or NUL.
bool is_plain_entry_name(std::string_view name);

// Reads a folder's entries with getdents64 into a buffer of its own, which a
// walker keeps one of per depth; "." and ".." are dropped.
class EntryReader {
 public:
  explicit EntryReader(std::size_t buffer_bytes = 32 * 1024);
  // From the first entry of `folder` (which must stay open while reading).
  OsStatus start(const DirHandle& folder);
  // The next entry; none at the end.
  OsResult<std::optional<DirEntry>> next();

 private:
  std::vector<char> buffer_;
  int fd_ = -1;
  std::size_t filled_ = 0;
  std::size_t at_ = 0;
  bool ended_ = true;
};

}  // namespace os
