#pragma once
// Where a path lives: the mount table of /proc/self/mountinfo stands in for
// drive letters and drive types. The mount that holds a path is the deepest
// mount point whose components lead the path (of mounts on one point, the
// last listed, which is the one on top). A path is remote when that mount is
// a network file system, or when no mount holds it; every other path is
// local.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/env.h"
#include "os/fd.h"

namespace os {

struct Mount {
  std::string mount_point;  // unescaped, absolute
  std::string type;         // "ext4", "nfs4", "fuse.sshfs", ...
  std::string source;       // unescaped
  std::uint64_t device = 0;  // makedev(major, minor)
  bool read_only = false;     // "ro" among the mount's own options
  std::string super_options;  // the file system's options ("rw,user_id=0,..."), unescaped
  bool operator==(const Mount&) const = default;
};

// A mount's source opened for reading (without a controlling terminal,
// never blocking on a special file), and what fstat says it is.
struct MountSource {
  UniqueFd fd;
  FileKind kind = FileKind::Other;
  bool block_device = false;
  std::uint64_t rdev = 0;  // a block device's own number
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
// An absolute source only; the errno of the open or fstat otherwise.
OsResult<MountSource> open_mount_source(const Mount& mount);

struct MountTable {
  std::vector<Mount> mounts;  // in the order listed
};

// The lines of a mountinfo text; a line that does not have the fields is
// passed over. Octal escapes (\040 and the like) are undone.
MountTable parse_mount_info(std::string_view text);

// /proc/self/mountinfo through the Env.
OsResult<MountTable> read_mount_table(Env& env);

// The mount that holds `path`; none when no mount point leads it.
const Mount* mount_of(const MountTable& table, std::string_view path);

// Whether a file-system type is one that reaches another machine.
bool is_network_filesystem(std::string_view type);

bool path_is_remote(const MountTable& table, std::string_view path);

// A block device as sysfs describes it: its kernel name, the disk it is or
// belongs to, its "major:minor" and that disk's removable flag.
struct BlockDevice {
  std::string name;
  std::string disk;
  std::string numbers;
  bool removable = false;
};

// The block device a mount's source names ("/dev/sda1", or a /dev/mapper
// link), read through the Env's /sys; none for a source that is no block
// device, an optical drive (sr*), a RAM disk (ram*, zram*), or one whose
// disk sysfs does not class as fixed or removable.
std::optional<BlockDevice> classify_block_device(Env& env, const Mount& mount);

// What the drive types of the file tools become: a mount of a fixed or a
// removable block device (overlay and zfs count as fixed); neither for
// optical drives, RAM disks, pseudo file systems and network mounts.
enum class DriveClass { Fixed, Removable, Neither };
DriveClass drive_class(Env& env, const Mount& mount);

// Whether a type is a pseudo or memory file system (proc, sysfs, tmpfs, ...).
bool is_pseudo_or_memory_filesystem(std::string_view type);

// The drive root of a path: the mount point of the file system that holds it.
std::optional<std::string> drive_root_of(const MountTable& table, std::string_view path);

// The size of the file system that holds `path` (statvfs, which follows
// links), and what an unprivileged user may still fill of it (df's "Avail"):
// blocks times the fragment size, saturating.
struct FileSystemSpace {
  std::uint64_t available_bytes = 0;
  std::uint64_t total_bytes = 0;
};
OsResult<FileSystemSpace> file_system_space(std::string_view path);

}  // namespace os
