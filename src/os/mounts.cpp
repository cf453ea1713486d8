/*
 * Parses the kernel's mount list into a table and answers from it which mount holds a path,
 * whether that is remote and what class of drive it is. Path questions go through mount_of, which
 * picks the deepest mount point leading to the path. The drive class is decided by file system
 * type where that is enough, and otherwise by following the mount's source through sysfs to its
 * device, its disk and the disk's removable flag. The table is a snapshot, so later mounts show
 * only after another read. Opening a source and measuring space ask the kernel directly.
 */
#include "os/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "base/strings.h"

namespace os {
namespace {

// Types whose data lives on another machine; everything else counts as local.
constexpr auto kNetworkTypes = std::to_array<std::string_view>({
    "9p", "afs", "beegfs", "ceph", "cifs", "coda", "davfs", "fuse.davfs2", "fuse.gcsfuse", "fuse.glusterfs",
    "fuse.rclone", "fuse.s3fs", "fuse.sshfs", "glusterfs", "gpfs", "lustre", "ncp", "ncpfs", "nfs", "nfs4",
    "orangefs", "smb", "smb3", "smbfs"});

// The kernel writes spaces, tabs, newlines and backslashes in these fields as a backslash and
// three octal digits: "\040" is 4 * 8 = 32, a space. A sequence that does not fit this form is
// copied as it stands.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto digits = field.substr(i + 1, 3);
      bool octal = digits.size() == 3;
      int value = 0;
      for (char c : digits) {
        if (c < '0' || c > '7') octal = false;
        value = value * 8 + (c - '0');
      }
      // Three octal digits reach 511, so values such as "\777" that do not fit a byte stay as
      // text.
      if (octal && value < 256) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// Both numbers must fill their side of the colon: "8:1" is accepted, while "8:", ":1" and "8:1x"
// fail and leave `device` untouched.
bool parse_device(std::string_view text, std::uint64_t& device) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned major = 0, minor = 0;
  const auto a = std::from_chars(text.data(), text.data() + colon, major);
  const auto b = std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor);
  if (a.ec != std::errc{} || a.ptr != text.data() + colon) return false;
  if (b.ec != std::errc{} || b.ptr != text.data() + text.size()) return false;
  device = makedev(major, minor);
  return true;
}

// Kernel file systems and memory-backed ones: no drive of any class.
constexpr auto kPseudoTypes = std::to_array<std::string_view>({
    "autofs", "binfmt_misc", "bpf", "cgroup", "cgroup2", "configfs", "debugfs", "devpts", "devtmpfs", "efivarfs",
    "fusectl", "hugetlbfs", "mqueue", "nsfs", "proc", "pstore", "ramfs", "rpc_pipefs", "securityfs", "selinuxfs",
    "sysfs", "tmpfs", "tracefs"});

constexpr std::size_t kSysfsValueBytes = 64;

// sysfs ends its values with a newline; trimming it lets callers compare with "1" directly.
std::optional<std::string> sysfs_value(Env& env, const std::string& path) {
  auto text = env.read_file(path, kSysfsValueBytes, Follow::Yes);
  if (!text) return std::nullopt;
  return std::string(base::trim_ascii(*text));
}

bool sysfs_has(Env& env, const std::string& path) { return env.file_info(path, Follow::Yes).has_value(); }

// The kernel's name of the block device a source names; a /dev/mapper name
// is a link to the dm device.
std::optional<std::string> block_device_name(Env& env, std::string_view source) {
  if (!source.starts_with("/dev/")) return std::nullopt;
  std::string name(source.substr(source.find_last_of('/') + 1));
  // The last component is tried first, so "/dev/sda1" needs no link resolved. For
  // "/dev/mapper/root" there is normally no device called "root", and resolving the link leads to
  // a name such as "dm-0".
  if (!name.empty() && sysfs_has(env, "/sys/class/block/" + name + "/dev")) return name;
  std::error_code error;
  const auto target = std::filesystem::canonical(std::string(source), error);
  if (error) return std::nullopt;
  name = target.filename().string();
  if (name.empty() || !sysfs_has(env, "/sys/class/block/" + name + "/dev")) return std::nullopt;
  return name;
}

// Optical drives and RAM disks are no drives of the file tools.
bool is_excluded_device(std::string_view name) {
  return name.starts_with("sr") || name.starts_with("ram") || name.starts_with("zram");
}

// The disk a device is or belongs to: /sys/block lists disks only, and a
// partition is a folder of its disk there.
std::optional<std::string> disk_of(Env& env, const std::string& name) {
  // A whole disk, "sda" or "dm-0", is found here at once. For "sda1" the loop below looks for
  // /sys/block/sda/sda1/partition.
  if (sysfs_has(env, "/sys/block/" + name)) return name;
  auto disks = env.list_directory("/sys/block");
  if (!disks) return std::nullopt;
  // Sorting makes the search independent of the order in which the folder is listed.
  std::sort(disks->begin(), disks->end());
  for (const auto& disk : *disks)
    if (sysfs_has(env, "/sys/block/" + disk + "/" + name + "/partition")) return disk;
  return std::nullopt;
}

// Whether the components of `folder` lead `path` ("/" leads every absolute path).
bool leads(std::string_view folder, std::string_view path) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty()) return false;
  if (folder == "/") return !path.empty() && path.front() == '/';
  if (!path.starts_with(folder)) return false;
  // The match must end at a component boundary: "/mnt" leads "/mnt" and "/mnt/a" but not "/mnt2".
  return path.size() == folder.size() || path[folder.size()] == '/';
}

}  // namespace

// A line that is too short or malformed is skipped, so one odd entry does not cost the rest of the
// table.
MountTable parse_mount_info(std::string_view text) {
  MountTable table;
  while (!text.empty()) {
    // find gives npos for a last line without a newline; clamping it to the size takes that line
    // whole and then empties the text.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const auto fields = base::split_nonempty(text.substr(0, end), ' ');
    text.remove_prefix(std::min(end + 1, text.size()));
    // id parent major:minor root mount-point options [optional...] - type source super-options
    if (fields.size() < 9) continue;
    // The number of optional fields varies, so the "-" has to be searched for. In "36 35 8:1 /
    // /data rw shared:1 - ext4 /dev/sda1 rw" it is field 7, which puts the type at 8, the source
    // at 9 and the super options at 10.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 2 >= fields.size()) continue;
    Mount mount;
    if (!parse_device(fields[2], mount.device)) continue;
    mount.mount_point = unescape(fields[4]);
    if (mount.mount_point.empty() || mount.mount_point.front() != '/') continue;
    mount.type = unescape(fields[separator + 1]);
    mount.source = unescape(fields[separator + 2]);
    if (separator + 3 < fields.size()) mount.super_options = unescape(fields[separator + 3]);
    // Only the mount's own options set the flag; a "ro" among the super options is kept as text in
    // super_options.
    for (auto option : base::split_nonempty(fields[5], ','))
      if (option == "ro") mount.read_only = true;
    table.mounts.push_back(std::move(mount));
  }
  return table;
}

OsResult<MountTable> read_mount_table(Env& env) {
  auto text = env.read_file("/proc/self/mountinfo", 16 * 1024 * 1024, Follow::Yes);
  if (!text) return std::unexpected(text.error());
  return parse_mount_info(*text);
}

// Returns a pointer into `table`, valid only while its mounts stay in place, or null when no mount
// point leads the path, as for a relative one. Paths are compared as text, without resolving links
// or "..".
const Mount* mount_of(const MountTable& table, std::string_view path) {
  const Mount* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& mount : table.mounts) {
    if (!leads(mount.mount_point, path)) continue;
    std::string_view point = mount.mount_point;
    while (point.size() > 1 && point.back() == '/') point.remove_suffix(1);
    // With >= the later of two equal mount points wins, because a later mount on the same folder
    // covers the earlier one. With "/", "/home" and "/home" again, "/home/a" gets the third entry.
    if (!best || point.size() >= best_length) {
      best = &mount;
      best_length = point.size();
    }
  }
  return best;
}

bool is_network_filesystem(std::string_view type) {
  for (auto known : kNetworkTypes)
    if (type == known) return true;
  return false;
}

bool path_is_remote(const MountTable& table, std::string_view path) {
  const Mount* mount = mount_of(table, path);
  // A path that no mount leads counts as remote, so callers do not take an unknown place for a
  // local one.
  return !mount || is_network_filesystem(mount->type);
}

std::optional<BlockDevice> classify_block_device(Env& env, const Mount& mount) {
  auto name = block_device_name(env, mount.source);
  if (!name || is_excluded_device(*name)) return std::nullopt;
  auto disk = disk_of(env, *name);
  if (!disk) return std::nullopt;
  const auto removable = sysfs_value(env, "/sys/block/" + *disk + "/removable");
  // The flag is read from the disk because a partition has none of its own. An unreadable or
  // unexpected value gives no device rather than a guess.
  if (removable != "1" && removable != "0") return std::nullopt;
  auto numbers = sysfs_value(env, "/sys/class/block/" + *name + "/dev");
  if (!numbers || numbers->empty()) return std::nullopt;
  // The names are moved only here, after the sysfs paths above have been built from them.
  return BlockDevice{std::move(*name), std::move(*disk), std::move(*numbers), removable == "1"};
}

bool is_pseudo_or_memory_filesystem(std::string_view type) {
  return std::find(kPseudoTypes.begin(), kPseudoTypes.end(), type) != kPseudoTypes.end();
}

DriveClass drive_class(Env& env, const Mount& mount) {
  // Settled by type alone, before any sysfs read.
  if (is_network_filesystem(mount.type) || is_pseudo_or_memory_filesystem(mount.type)) return DriveClass::Neither;
  // Their sources name no block device, yet they hold the system's own disk.
  if (mount.type == "overlay" || mount.type == "zfs") return DriveClass::Fixed;
  const auto device = classify_block_device(env, mount);
  // Reached by optical drives, RAM disks and sources that lead to no known disk.
  if (!device) return DriveClass::Neither;
  return device->removable ? DriveClass::Removable : DriveClass::Fixed;
}

// Returns a copy, so the answer outlives the table.
std::optional<std::string> drive_root_of(const MountTable& table, std::string_view path) {
  const Mount* mount = mount_of(table, path);
  if (!mount) return std::nullopt;
  return mount->mount_point;
}

OsResult<MountSource> open_mount_source(const Mount& mount) {
  // Sources such as "tmpfs" or "host:/share" are not paths, and open would look them up relative
  // to the working directory.
  if (mount.source.empty() || mount.source.front() != '/') return os_fail(EINVAL);
  MountSource source;
  // O_NONBLOCK keeps the open from waiting, for instance on a FIFO without a writer, and O_NOCTTY
  // keeps a terminal from becoming the process's controlling one.
  source.fd = UniqueFd(::open(mount.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!source.fd) return os_fail(errno);
  struct stat info {};
  // Asks the open descriptor, not the path, so the facts belong to what was opened even if the
  // path changes meanwhile.
  if (::fstat(source.fd.get(), &info) != 0) return os_fail(errno);
  source.block_device = S_ISBLK(info.st_mode);
  source.kind = S_ISREG(info.st_mode) ? FileKind::Regular : S_ISDIR(info.st_mode) ? FileKind::Directory : FileKind::Other;
  // rdev is the device a device node stands for; st_dev below is the file system that holds the
  // node itself.
  source.rdev = info.st_rdev;
  source.device = info.st_dev;
  source.inode = info.st_ino;
  return source;
}

namespace {
// An overflowing product becomes the largest value instead of wrapping to a small one.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}
}  // namespace

OsResult<FileSystemSpace> file_system_space(std::string_view path) {
  const std::string text(path);
  // The C call would stop at an embedded null and measure a different, shorter path.
  if (text.find('\0') != std::string::npos) return os_fail(EINVAL);
  struct statvfs info {};
  if (::statvfs(text.c_str(), &info) != 0) return os_fail(errno);
  // statvfs counts blocks in units of f_frsize: 1000 blocks of 4096 bytes are 4096000. f_bavail
  // leaves out the blocks reserved for privileged users.
  return FileSystemSpace{saturating_product(info.f_bavail, info.f_frsize),
                         saturating_product(info.f_blocks, info.f_frsize)};
}

}  // namespace os
