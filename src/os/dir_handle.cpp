/*
 * Does file work relative to open folder descriptors, so the kernel looks up one name inside a
 * folder already held instead of walking a whole path again. An absolute path is turned into such
 * a descriptor once, by openat2 or by a walk of its components, and the handle made from it is the
 * base for the stat, open, create, move and remove calls. Those calls check that a name is a
 * single plain one before passing it on, and hand failures back as errno values. The entry reader
 * borrows a folder's descriptor and must be started on it before entries are asked for.
 */
#include "os/dir_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace os {
namespace {

// Seconds and nanoseconds as one count: 2 s and 5 ns give 2,000,000,005. Before 1970 the seconds
// are negative while the nanoseconds still count forward, so -1 s and 999,999,999 ns give -1.
std::int64_t nanos(const statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

FileKind kind_of(std::uint32_t mode) {
  return S_ISREG(mode) ? FileKind::Regular : S_ISDIR(mode) ? FileKind::Directory : S_ISLNK(mode) ? FileKind::Symlink
                                                                                                  : FileKind::Other;
}

std::string name_text(std::string_view name) { return std::string(name); }

// Reads errno, so the system call must be this function's direct argument. A temporary name string
// in that argument lives until the whole expression ends, and its release cannot disturb errno
// first.
OsStatus status_of(int result) {
  if (result < 0) return os_fail(errno);
  return {};
}

// The plain names of an absolute path, or EINVAL.
OsResult<std::vector<std::string_view>> names_of(std::string_view path) {
  // A NUL has to be refused here: the system calls take C strings and would stop at it, opening a
  // shorter path than the one checked.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return os_fail(EINVAL);
  // The views point into `path`, so its characters must outlive the result.
  std::vector<std::string_view> names;
  std::size_t i = 0;
  // "/home//u/./x/" gives home, u and x: repeated slashes are skipped, and the empty piece after a
  // trailing slash is dropped like ".". "/" alone gives an empty list.
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    const auto name = path.substr(i, j - i);
    if (name == "..") return os_fail(EINVAL);
    if (!name.empty() && name != ".") names.push_back(name);
    i = j;
  }
  return names;
}

OsResult<UniqueFd> open_by_openat2(std::string_view path, int flags) {
  open_how how{};
  // A final link must fail the resolution (ELOOP) rather than be opened or
  // named "not a folder".
  how.flags = static_cast<std::uint64_t>((flags & ~O_NOFOLLOW) | O_CLOEXEC);
  // Covers the components in the middle as well, where O_NOFOLLOW would only guard the last one.
  how.resolve = RESOLVE_NO_SYMLINKS;
  const std::string text(path);
  // The size tells the kernel which version of the structure it is given.
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, text.c_str(), &how, sizeof how);
  if (fd < 0) return os_fail(errno);
  return UniqueFd(static_cast<int>(fd));
}

// ENOTDIR from a no-follow folder open may be a link in the way: ELOOP then.
int folder_open_error(int dir_fd, const std::string& name, int error) {
  // `error` was taken by value before this second lookup, which may overwrite errno. When the
  // entry is gone by now or is no link, the first error stands.
  if (error != ENOTDIR) return error;
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  return error;
}

// Steps down one name at a time, each opened below the folder before it. For "/home/u/x", home and
// u are opened with O_PATH, which needs search but no read permission on them, and x gets the
// caller's flags.
OsResult<UniqueFd> open_by_walk(std::string_view path, int flags) {
  auto names = names_of(path);
  if (!names) return std::unexpected(names.error());
  UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return os_fail(errno);
  // "/" has no last name to open below a parent. It is opened afresh because `at` is only an
  // O_PATH descriptor, without the access the caller asked for.
  if (names->empty()) {
    UniqueFd root(::open("/", flags | O_CLOEXEC));
    if (!root) return os_fail(errno);
    return root;
  }
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    const std::string name = name_text((*names)[i]);
    UniqueFd next(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return os_fail(folder_open_error(at.get(), name, errno));
    at = std::move(next);
  }
  const std::string last = name_text(names->back());
  UniqueFd fd(::openat(at.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  // Only a folder open can report a link as ENOTDIR; a plain O_NOFOLLOW open already gives ELOOP.
  if (!fd) return os_fail((flags & O_DIRECTORY) ? folder_open_error(at.get(), last, errno) : errno);
  if (flags & O_PATH) {
    // O_PATH with O_NOFOLLOW opens a final link itself.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_fail(errno);
    if (S_ISLNK(st.st_mode)) return os_fail(ELOOP);
  }
  return fd;
}

// O_RDONLY and not O_PATH: getdents64 and fsync refuse an O_PATH descriptor.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

// Mode, owner and link count are left out, yet changing them still shows, because it moves the
// change time.
FileStamp stamp_of(const FileInfo& info) {
  return FileStamp{info.device, info.inode, info.size, info.modified_ns, info.changed_ns};
}

namespace {

FileInfo info_of(const struct statx& st) {
  FileInfo info;
  info.kind = kind_of(st.stx_mode);
  info.size = st.stx_size;
  // Keeps the permission, setuid, setgid and sticky bits: 0100644 becomes 0644. The file type bits
  // have gone into `kind`.
  info.mode = st.stx_mode & 07777;
  info.owner = st.stx_uid;
  info.modified_ns = nanos(st.stx_mtime);
  info.device = static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
  info.inode = st.stx_ino;
  info.link_count = st.stx_nlink;
  info.changed_ns = nanos(st.stx_ctime);
  // The mask says which fields were filled in; without this bit, birth_ns keeps its default
  // instead of a meaningless zero time.
  if (st.stx_mask & STATX_BTIME) info.birth_ns = nanos(st.stx_btime);
  return info;
}

}  // namespace

OsResult<FileInfo> stat_at(int dir_fd, const char* name, int flags) {
  struct statx st {};
  if (::statx(dir_fd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return os_fail(errno);
  return info_of(st);
}

OsResult<std::string> canonical_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return os_fail(EINVAL);
  const std::string text(path);
  // With a null buffer realpath allocates the result itself, which is why it is copied and then
  // freed. The path must exist, and a relative one is resolved from the working directory.
  char* resolved = ::realpath(text.c_str(), nullptr);
  if (!resolved) return os_fail(errno);
  std::string out(resolved);
  ::free(resolved);
  return out;
}

OsResult<UniqueFd> open_without_links(std::string_view path, int flags, LinkFreeRoad road) {
  // Checked before either road is taken, so both refuse the same paths: openat2 by itself would
  // accept a relative path or "..".
  if (auto names = names_of(path); !names) return std::unexpected(names.error());
  if (road != LinkFreeRoad::ComponentWalk) {
    auto opened = open_by_openat2(path, flags);
    // Only ENOSYS under Automatic goes on to the walk. Other errors, such as ELOOP, are real
    // answers about the path, and a caller who asked for Openat2 gets ENOSYS itself.
    if (opened || opened.error().code != ENOSYS || road == LinkFreeRoad::Openat2) return opened;
  }
  return open_by_walk(path, flags);
}

OsResult<DirHandle> DirHandle::open_path(std::string_view path, LinkFreeRoad road) {
  auto fd = open_without_links(path, kFolderFlags, road);
  if (!fd) return std::unexpected(fd.error());
  return DirHandle(std::move(*fd));
}

bool is_plain_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

OsResult<DirHandle> DirHandle::open_child(std::string_view name) const {
  if (!is_plain_entry_name(name)) return os_fail(EINVAL);
  const std::string text(name);
  UniqueFd fd(::openat(fd_.get(), text.c_str(), kFolderFlags));
  if (!fd) return os_fail(folder_open_error(fd_.get(), text, errno));
  return DirHandle(std::move(fd));
}

// The empty name with AT_EMPTY_PATH makes statx describe the descriptor itself.
OsResult<FileInfo> DirHandle::stat_self() const { return stat_at(fd_.get(), "", AT_EMPTY_PATH); }

OsResult<FileInfo> DirHandle::stat_entry(std::string_view name) const {
  if (!is_plain_entry_name(name)) return os_fail(EINVAL);
  return stat_at(fd_.get(), name_text(name).c_str(), AT_SYMLINK_NOFOLLOW);
}

std::expected<InputFile, InputOpenError> DirHandle::open_for_reading(std::string_view name) const {
  if (!is_plain_entry_name(name)) return std::unexpected(InputOpenError{false, EINVAL});
  const std::string text(name);
  // Opening a device can act on it: what is no regular file by its name is
  // not opened at all.
  struct stat named {};
  if (::fstatat(fd_.get(), text.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(InputOpenError{false, errno});
  // The flag set to true, with error 0, reports an entry that is no regular file; false comes with
  // the errno of a call that failed.
  if (!S_ISREG(named.st_mode)) return std::unexpected(InputOpenError{true, 0});
  UniqueFd fd(::openat(fd_.get(), text.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // The name was a regular file a moment ago and is a link now, so it is reported as the wrong
    // kind of entry, not as a failed call.
    if (errno == ELOOP) return std::unexpected(InputOpenError{true, 0});
    return std::unexpected(InputOpenError{false, errno});
  }
  auto input = InputFile::adopt(std::move(fd));
  if (!input) return input;
  // O_NONBLOCK was needed for the open alone. The flags are read first so that clearing it leaves
  // the other status flags as they were.
  const int status = ::fcntl(input->fd(), F_GETFL);
  if (status < 0 || ::fcntl(input->fd(), F_SETFL, status & ~O_NONBLOCK) < 0)
    return std::unexpected(InputOpenError{false, errno});
  return input;
}

OsResult<UniqueFd> DirHandle::create_file(std::string_view name, std::uint32_t mode) const {
  if (!is_plain_entry_name(name)) return os_fail(EINVAL);
  // O_EXCL makes the check and the creation one step in the kernel, so an existing file is neither
  // opened nor truncated.
  UniqueFd fd(::openat(fd_.get(), name_text(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode)));
  if (!fd) return os_fail(errno);
  return fd;
}

OsResult<DirHandle> DirHandle::make_child(std::string_view name, std::uint32_t mode) const {
  if (!is_plain_entry_name(name)) return os_fail(EINVAL);
  if (::mkdirat(fd_.get(), name_text(name).c_str(), static_cast<mode_t>(mode)) != 0) return os_fail(errno);
  // Making and opening are two steps: when the open fails, the new folder stays on disk. A mode
  // without owner read, such as 0300, gives an ordinary user EACCES here.
  return open_child(name);
}

OsStatus DirHandle::remove_entry(std::string_view name) const {
  if (!is_plain_entry_name(name)) return os_fail(EINVAL);
  return status_of(::unlinkat(fd_.get(), name_text(name).c_str(), 0));
}

OsResult<HeldEntry> DirHandle::hold_entry(std::string_view name) const {
  if (!is_plain_entry_name(name)) return os_fail(EINVAL);
  // O_PATH takes hold of the entry without opening it for use, so a device or FIFO is not acted on
  // and no read permission is needed.
  UniqueFd fd(::openat(fd_.get(), name_text(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return os_fail(errno);
  struct statx st {};
  if (::statx(fd.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return os_fail(errno);
  // stx_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
  // bytes.
  return HeldEntry{std::move(fd), info_of(st), st.stx_blocks * 512};
}

OsStatus DirHandle::remove_held_entry(std::string_view name, const HeldEntry& held) const {
  auto now = stat_entry(name);
  if (!now) return std::unexpected(now.error());
  // While `held` keeps the file open its inode number cannot be given to a new file, so an equal
  // device and inode mean the same file.
  if (now->device != held.info.device || now->inode != held.info.inode) return os_fail(ESTALE);
  return remove_entry(name);
}

OsStatus DirHandle::remove_folder_entry(std::string_view name) const {
  if (!is_plain_entry_name(name)) return os_fail(EINVAL);
  return status_of(::unlinkat(fd_.get(), name_text(name).c_str(), AT_REMOVEDIR));
}

OsStatus DirHandle::move_no_replace(std::string_view name, const DirHandle& into, std::string_view to) const {
  if (!is_plain_entry_name(name) || !is_plain_entry_name(to)) return os_fail(EINVAL);
  // The kernel checks for `to` as part of the rename, so no separate lookup is needed. Folders on
  // different file systems give EXDEV.
  return status_of(::renameat2(fd_.get(), name_text(name).c_str(), into.fd(), name_text(to).c_str(), RENAME_NOREPLACE));
}

OsStatus DirHandle::link_entry(std::string_view name, const DirHandle& into, std::string_view to) const {
  if (!is_plain_entry_name(name) || !is_plain_entry_name(to)) return os_fail(EINVAL);
  // Without AT_SYMLINK_FOLLOW a link gets the second name itself, not the file it points to.
  return status_of(::linkat(fd_.get(), name_text(name).c_str(), into.fd(), name_text(to).c_str(), 0));
}

// Covers this folder's names, not the contents of its files. A move between two folders changes
// both, so both handles need a sync.
OsStatus DirHandle::sync() const { return status_of(::fsync(fd_.get())); }

// getdents64 fails when the next record does not fit. A 255-byte name needs 19 + 255 + 1 bytes,
// padded to 280, so 1024 leaves room.
EntryReader::EntryReader(std::size_t buffer_bytes) : buffer_(std::max<std::size_t>(buffer_bytes, 1024)) {}

OsStatus EntryReader::start(const DirHandle& folder) {
  fd_ = folder.fd();
  filled_ = at_ = 0;
  ended_ = false;
  // The read position belongs to the open folder, not to this reader: without the rewind a second
  // pass would begin where the last one stopped, and two readers on one handle would disturb each
  // other.
  if (::lseek(fd_, 0, SEEK_SET) < 0) {
    ended_ = true;
    return os_fail(errno);
  }
  return {};
}

OsResult<std::optional<DirEntry>> EntryReader::next() {
  // The kernel's record: inode, offset, record length, type, then the name.
  struct Record {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
  };
  while (!ended_) {
    if (at_ >= filled_) {
      const long n = ::syscall(SYS_getdents64, fd_, buffer_.data(), buffer_.size());
      if (n < 0) {
        // An interrupted call delivered nothing, so it is simply made again.
        if (errno == EINTR) continue;
        ended_ = true;
        return os_fail(errno);
      }
      if (n == 0) {
        ended_ = true;
        break;
      }
      filled_ = static_cast<std::size_t>(n);
      at_ = 0;
    }
    Record record;
    // Copies just the 19 bytes before the name, as sizeof(Record) would count trailing padding
    // too. Copying also avoids reading the fields through a cast pointer into a char buffer.
    std::memcpy(&record, buffer_.data() + at_, offsetof(Record, name));
    const char* name_start = buffer_.data() + at_ + offsetof(Record, name);
    // What is left holds the name, its NUL and padding. For "a.txt" the record is 32 bytes long,
    // so room is 13 and strnlen finds 5.
    const std::size_t room = record.length - offsetof(Record, name);
    // Must move on before "." and ".." are skipped below, or the loop would meet the same record
    // again.
    at_ += record.length;
    const std::string_view name(name_start, ::strnlen(name_start, room));
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = name;
    entry.inode = record.inode;
    switch (record.type) {
      case DT_REG: entry.type = EntryTypeHint::Regular; break;
      case DT_DIR: entry.type = EntryTypeHint::Directory; break;
      case DT_LNK: entry.type = EntryTypeHint::Symlink; break;
      case DT_UNKNOWN: entry.type = EntryTypeHint::Unknown; break;
      default: entry.type = EntryTypeHint::Other; break;
    }
    return entry;
  }
  // An empty optional is a success that means the end, apart from an error. Further calls give it
  // again until start is called.
  return std::optional<DirEntry>{};
}

}  // namespace os
