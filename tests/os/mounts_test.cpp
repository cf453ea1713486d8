#include "os/mounts.h"

#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "os/system_env.h"

namespace os {
namespace {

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
  EXPECT_EQ(table.mounts[1], (Mount{"/srv/share", "nfs4", "server:/export", makedev(0, 40), false, "rw,vers=4.2"}));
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
  const auto table = parse_mount_info("30 1 0:40 / /srv rw - nfs4 s:/e rw\n");
  EXPECT_EQ(mount_of(table, "/home/u"), nullptr);
  EXPECT_TRUE(path_is_remote(table, "/home/u"));
  EXPECT_TRUE(path_is_remote(MountTable{}, "/"));
  EXPECT_TRUE(path_is_remote(table, "/srv/x"));
}

TEST(Mounts, NetworkTypes) {
  for (auto type : {"nfs", "nfs4", "cifs", "smb3", "ceph", "glusterfs", "9p", "afs", "davfs", "fuse.sshfs", "fuse.rclone"})
    EXPECT_TRUE(is_network_filesystem(type)) << type;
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

}  // namespace
}  // namespace os
