#pragma once
// Where a path lives: the mount table of /proc/self/mountinfo stands in for
// drive letters and drive types. The mount that holds a path is the deepest
// mount point whose components lead the path (of mounts on one point, the
// last listed, which is the one on top). A path is remote when that mount is
// a network file system, or when no mount holds it; every other path is
// local.
#include <cstdint>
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

}  // namespace os
