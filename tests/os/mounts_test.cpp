/*
 * Checks how mountinfo text becomes a MountTable, which mount holds a path, whether that path
 * counts as remote, and which DriveClass a mount gets. The parsing and lookup tests work on fixed
 * text, so their results depend on nothing outside the file. The drive class test builds a
 * Machine, whose mountinfo and sysfs files live in a FakeEnv, and reads them back through
 * read_mount_table as a real table would be. Two tests read the table of the running machine
 * through SystemEnv and check no more than its root mount.
 */
#include "os/mounts.h"

#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "os/system_env.h"
#include "support/fake_env.h"

namespace os {
namespace {

// Nine lines, of which seven parse: "broken line" has no fields to read and "x:1" is not a device
// number, so both are skipped without failing the rest. The order matters, because tests use
// indexes into the result: 0 is "/", 3 the vfat disk, 4 the tmpfs that covers the nfs4 mount on
// /srv/share, 6 the fuse image.
constexpr std::string_view kInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:40 / /srv/share rw,relatime shared:5 - nfs4 server:/export rw,vers=4.2\n"
    "31 30 8:2 / /srv/share/local rw - ext4 /dev/sda2 rw\n"
    "32 22 0:41 / /media/my\\040disk rw - vfat /dev/sdb1 rw\n"
    "33 22 0:42 / /srv/share rw - tmpfs tmpfs rw\n"
    "34 22 0:43 / /home/u/remote rw - fuse.sshfs u@host:/ rw\n"
    "36 22 0:44 / /mnt/c ro,relatime - fuse /srv/c.img rw,user_id=0\n"
    "broken line\n"
    "35 22 x:1 / /bad rw - ext4 /dev/x rw\n";

TEST(Mounts, ParsesFieldsAndUndoesEscapes) {
  const auto table = parse_mount_info(kInfo);
  ASSERT_EQ(table.mounts.size(), 7u);
  // The optional "shared:5" field stands before the lone "-", so type, source and super options
  // have to be counted from that separator and not from the start of the line. The numbers "0:40"
  // become makedev(0, 40).
  EXPECT_EQ(table.mounts[1], (Mount{"/srv/share", "nfs4", "server:/export", makedev(0, 40), false, "rw,vers=4.2"}));
  // The text holds the octal escape \040, which mountinfo writes for a space in a path.
  EXPECT_EQ(table.mounts[3].mount_point, "/media/my disk");
  // Only the mount's own options count, not the file system's.
  EXPECT_TRUE(table.mounts[6].read_only);
  EXPECT_FALSE(table.mounts[0].read_only);
  EXPECT_EQ(table.mounts[6].super_options, "rw,user_id=0");
}

TEST(Mounts, DeepestComponentPrefixAndLastMountOnAPointWin) {
  const auto table = parse_mount_info(kInfo);
  struct Case {
    std::string_view path;
    std::string_view type;
    bool remote;
  };
  // A deeper mount beats a later one: /srv/share/local/y stays on ext4 although the tmpfs on
  // /srv/share comes later in the table. Between two mounts on the same point the later wins, so
  // /srv/share/x is on tmpfs, not nfs4. /srv/shared shares only characters with /srv/share, not a
  // whole component, and falls back to "/".
  for (const auto& c : {Case{"/home/u/file", "ext4", false}, Case{"/srv/share/x", "tmpfs", false},
                        Case{"/srv/share/local/y", "ext4", false}, Case{"/srv/shared", "ext4", false},
                        Case{"/home/u/remote", "fuse.sshfs", true}, Case{"/home/u/remote/deep/f", "fuse.sshfs", true},
                        Case{"/media/my disk/a", "vfat", false}}) {
    const Mount* mount = mount_of(table, c.path);
    ASSERT_NE(mount, nullptr) << c.path;
    EXPECT_EQ(mount->type, c.type) << c.path;
    EXPECT_EQ(path_is_remote(table, c.path), c.remote) << c.path;
  }
}

TEST(Mounts, NoMountMeansRemote) {
  // This table has no "/" entry, so a path outside /srv has no mount at all. Such a path counts as
  // remote, and so does "/" itself in an empty table.
  const auto table = parse_mount_info("30 1 0:40 / /srv rw - nfs4 s:/e rw\n");
  EXPECT_EQ(mount_of(table, "/home/u"), nullptr);
  EXPECT_TRUE(path_is_remote(table, "/home/u"));
  EXPECT_TRUE(path_is_remote(MountTable{}, "/"));
  EXPECT_TRUE(path_is_remote(table, "/srv/x"));
}

TEST(Mounts, NetworkTypes) {
  for (auto type : {"nfs", "nfs4", "cifs", "smb3", "ceph", "glusterfs", "9p", "afs", "davfs", "fuse.sshfs", "fuse.rclone"})
    EXPECT_TRUE(is_network_filesystem(type)) << type;
  // The match is on the whole type name: "nfsd" begins like "nfs" but is local, and plain "fuse"
  // says nothing about a network while "fuse.sshfs" does.
  for (auto type : {"ext4", "btrfs", "tmpfs", "overlay", "vfat", "fuse", "nfsd"})
    EXPECT_FALSE(is_network_filesystem(type)) << type;
}

TEST(Mounts, ReadsTheRealTable) {
  SystemEnv env;
  auto table = read_mount_table(env);
  ASSERT_TRUE(table.has_value()) << table.error().text();
  const Mount* root = mount_of(*table, "/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->mount_point, "/");
}

// A made-up machine: its mountinfo and the sysfs files of its block devices.
struct Machine {
  test_support::FakeEnv env;
  // Lines gather here in call order and reach the environment only in table(), so all mounts have
  // to be added before it is called.
  std::string info;
  int next = 20;
  void mount(const std::string& numbers, const std::string& point, const std::string& type, const std::string& source) {
    info += std::to_string(next++) + " 1 " + numbers + " / " + point + " rw - " + type + " " + source + " rw\n";
  }
  // `device` a partition of `disk` (or the disk itself).
  void block(const std::string& point, const std::string& type, const std::string& device, const std::string& disk,
             const std::string& numbers, const char* removable) {
    // The same numbers go into mountinfo and into the device's sysfs "dev" file, so the two
    // sources agree about which device is mounted.
    mount(numbers, point, type, "/dev/" + device);
    env.write("/sys/class/block/" + device + "/dev", numbers + "\n");
    // A null `removable` writes no file, which stands for a disk that does not tell. That is a
    // different case from an odd value such as "2".
    if (removable) env.write("/sys/block/" + disk + "/removable", std::string(removable) + "\n");
    // The "partition" file below the disk's folder ties sdb1 to sdb. A whole disk such as sr0 gets
    // just its own folder.
    if (device != disk) env.write("/sys/block/" + disk + "/" + device + "/partition", "1\n");
    else env.make_directory("/sys/block/" + disk);
  }
  MountTable table() {
    env.write("/proc/self/mountinfo", info);
    return *read_mount_table(env);
  }
};

TEST(MountClasses, FixedRemovableAndNeither) {
  // The removable flag alone does not decide. With "0", sda1 and loop3 are Fixed but zram0 and
  // ram0 are memory and so Neither; with "1", sdb1 is Removable but the optical sr0 is Neither. A
  // flag of "2" or a missing one also gives Neither. Mounts without a block device go by type:
  // overlay and zfs are Fixed, the others here are Neither.
  Machine m;
  m.block("/", "ext4", "sda1", "sda", "8:1", "0");
  m.block("/media/u/USB", "vfat", "sdb1", "sdb", "8:17", "1");
  m.block("/media/cd", "iso9660", "sr0", "sr0", "11:0", "1");
  m.block("/mnt/zram", "ext4", "zram0", "zram0", "252:0", "0");
  m.block("/mnt/ram", "ext2", "ram0", "ram0", "1:0", "0");
  m.block("/mnt/odd", "ext4", "sdc1", "sdc", "8:33", "2");
  m.block("/mnt/unknown", "ext4", "sdd1", "sdd", "8:49", nullptr);
  m.block("/mnt/loop", "squashfs", "loop3", "loop3", "7:3", "0");
  m.mount("0:20", "/proc", "proc", "proc");
  m.mount("0:21", "/sys/fs/cgroup", "cgroup2", "cgroup2");
  m.mount("0:22", "/dev/shm", "tmpfs", "tmpfs");
  m.mount("0:23", "/mnt/r", "ramfs", "ramfs");
  m.mount("0:24", "/var/lib/docker/x", "overlay", "overlay");
  m.mount("0:25", "/tank", "zfs", "tank/data");
  m.mount("0:26", "/net", "nfs4", "server:/export");
  m.mount("0:27", "/mnt/image", "fuse", "/srv/volume.ntfs");
  // A tmpfs that claims a block device's name is still memory.
  m.mount("8:1", "/mnt/fake", "tmpfs", "/dev/sda1");
  const auto table = m.table();
  const std::pair<std::string, DriveClass> expected[] = {
      {"/", DriveClass::Fixed},           {"/media/u/USB", DriveClass::Removable},
      {"/media/cd", DriveClass::Neither}, {"/mnt/zram", DriveClass::Neither},
      {"/mnt/ram", DriveClass::Neither},  {"/mnt/odd", DriveClass::Neither},
      {"/mnt/unknown", DriveClass::Neither}, {"/mnt/loop", DriveClass::Fixed},
      {"/proc", DriveClass::Neither},     {"/sys/fs/cgroup", DriveClass::Neither},
      {"/dev/shm", DriveClass::Neither},  {"/mnt/r", DriveClass::Neither},
      {"/var/lib/docker/x", DriveClass::Fixed}, {"/tank", DriveClass::Fixed},
      {"/net", DriveClass::Neither},      {"/mnt/image", DriveClass::Neither},
      {"/mnt/fake", DriveClass::Neither},
  };
  // `expected` follows the order of the mount calls and is indexed in step with the table, so a
  // dropped line must stop the test before the loop.
  ASSERT_EQ(table.mounts.size(), std::size(expected));
  for (std::size_t i = 0; i < table.mounts.size(); ++i) {
    EXPECT_EQ(table.mounts[i].mount_point, expected[i].first);
    EXPECT_EQ(drive_class(m.env, table.mounts[i]), expected[i].second) << expected[i].first;
  }
  auto usb = classify_block_device(m.env, table.mounts[1]);
  ASSERT_TRUE(usb);
  EXPECT_EQ(usb->name, "sdb1");
  EXPECT_EQ(usb->disk, "sdb");
  EXPECT_EQ(usb->numbers, "8:17");
  EXPECT_TRUE(usb->removable);
  // The optical drive gets no block device class at all, even though its removable flag is "1".
  EXPECT_FALSE(classify_block_device(m.env, table.mounts[2]));
}

TEST(MountClasses, TheDriveRootIsTheMountPointThatHoldsThePath) {
  const auto table = parse_mount_info(kInfo);
  EXPECT_EQ(drive_root_of(table, "/home/u/file"), "/");
  EXPECT_EQ(drive_root_of(table, "/srv/share/local/y"), "/srv/share/local");
  EXPECT_EQ(drive_root_of(table, "/media/my disk"), "/media/my disk");
  // With no mount to hold the path there is no drive root, rather than a default of "/".
  EXPECT_EQ(drive_root_of(MountTable{}, "/x"), std::nullopt);
  EXPECT_TRUE(is_pseudo_or_memory_filesystem("tmpfs"));
  EXPECT_FALSE(is_pseudo_or_memory_filesystem("ext4"));
}

TEST(MountClasses, TheRealRootIsADrive) {
  SystemEnv env;
  auto table = read_mount_table(env);
  ASSERT_TRUE(table);
  const Mount* root = mount_of(*table, "/");
  ASSERT_NE(root, nullptr);
  // A container's root may be an overlay; either way it is a drive of its own.
  EXPECT_NE(drive_class(env, *root), DriveClass::Neither) << root->type << " " << root->source;
}

}  // namespace
}  // namespace os
