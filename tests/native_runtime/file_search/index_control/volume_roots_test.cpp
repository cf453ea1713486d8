/*
 * Lists the index roots of made-up machines and checks which mounts count, under which key and in
 * which order. A VolumeTable writes the mountinfo, sysfs and udev text, `apply` puts it into a
 * FakeEnv, and the functions under test read it from there, so the table must be applied before
 * they are called. The tests go from the full listing through its errors and limits to the
 * description of single volumes and the acceleration status.
 */
#include "native_runtime/file_search/index_control/volume_roots.h"

#include <gtest/gtest.h>

#include <fstream>

#include "native_runtime/file_search/accelerator/install_layout.h"
#include "native_runtime/file_search/index_control/volume_table.h"
#include "payload/json.h"
#include "support/fake_env.h"
#include "support/temp_home.h"

namespace native_runtime::file_search {
namespace {

using index_control_test::VolumeTable;

void apply(test_support::FakeEnv& env, const VolumeTable& table) {
  for (const auto& [path, content] : table.files()) env.write(path, content);
}

struct Expected {
  std::string root;
  // Lower-cased in each form: "uuid:" and the file system's UUID where udev has recorded one,
  // "dev:" with major and minor number where it has not, "remote:" and the path for network roots.
  std::string key;
  bool accelerable;
  bool remote;
  std::uint8_t kind;
};

// /mnt/data and /srv/data are the same device 8:49 mounted twice, without a UUID, so they must
// come out as one root. The disc in /media/cd and the virtual file systems must not come out at
// all.
VolumeTable machine() {
  VolumeTable table;
  table.volume("/", "ext4", "sda1", "sda", 8, 1, false, "1111-AAAA")
      .virtual_file_systems()
      .volume("/mnt/win", "ntfs3", "sdb1", "sdb", 8, 17, false, "0123456789ABCDEF")
      .volume("/media/u/USB", "vfat", "sdc1", "sdc", 8, 33, true, "B0B0-C0C0")
      .volume("/mnt/data", "ext4", "sdd1", "sdd", 8, 49, false)
      .volume("/srv/data", "ext4", "sdd1", "sdd", 8, 49, false)
      .volume("/media/cd", "iso9660", "sr0", "sr0", 11, 0, true, "2024-01-01")
      .network("/net/share");
  return table;
}

TEST(VolumeRoots, EnumeratesEachVolumeOnceThenTheNetwork) {
  test_support::FakeEnv env;
  apply(env, machine());
  std::atomic<bool> cancel{false};
  // The repeated network folder must give one root, and the local folder none of its own, as it
  // lies on the volume mounted at "/".
  const std::vector<std::string> configured{"/net/share/docs", "/home/user/Documents", "/net/share/docs"};
  auto roots = enumerate_index_roots(env, configured, cancel);
  ASSERT_TRUE(roots) << roots.error();
  // Not the order of the mounts: the accelerable /mnt/win comes before "/", the fixed /mnt/data
  // before the removable USB volume mounted ahead of it, and the network last.
  const std::vector<Expected> expected{
      {"/mnt/win", "uuid:0123456789abcdef", true, false, kFixedKind},
      {"/", "uuid:1111-aaaa", false, false, kFixedKind},
      {"/mnt/data", "dev:8:49", false, false, kFixedKind},
      {"/media/u/USB", "uuid:b0b0-c0c0", false, false, kRemovableKind},
      {"/net/share", "remote:/net/share", false, true, kRemoteKind},
      {"/net/share/docs", "remote:/net/share/docs", false, true, kRemoteKind},
  };
  // Stops the test on a wrong count, because the loop below indexes `roots` by the expected size.
  ASSERT_EQ(roots->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& entry = (*roots)[i];
    EXPECT_EQ(entry.root, expected[i].root) << i;
    EXPECT_EQ(entry.key, expected[i].key) << i;
    EXPECT_EQ(entry.accelerable, expected[i].accelerable) << i;
    EXPECT_EQ(entry.remote, expected[i].remote) << i;
    EXPECT_EQ(entry.kind, expected[i].kind) << i;
    EXPECT_TRUE(entry.enumerated) << i;
  }
}

TEST(VolumeRoots, NetworkKeysAreFullyLowerCased) {
  test_support::FakeEnv env;
  VolumeTable table;
  // The letter outside ASCII shows that lower-casing covers more than A to Z. The root itself
  // keeps its spelling, since it is the path to open.
  table.network("/net/ÄRCHIV");
  apply(env, table);
  std::atomic<bool> cancel{false};
  auto roots = enumerate_index_roots(env, {}, cancel);
  ASSERT_TRUE(roots) << roots.error();
  ASSERT_EQ(roots->size(), 1u);
  EXPECT_EQ(roots->front().key, "remote:/net/ärchiv");
  EXPECT_EQ(roots->front().root, "/net/ÄRCHIV");
}

TEST(VolumeRoots, FailuresOfTheWholeListing) {
  std::atomic<bool> cancel{false};
  {
    test_support::FakeEnv env;
    VolumeTable table;
    // Virtual mounts and a squashfs image leave nothing to index, which is an error and not an
    // empty list.
    table.virtual_file_systems().mount("0:30", "/snap/core", "squashfs", "/dev/loop9");
    apply(env, table);
    EXPECT_EQ(enumerate_index_roots(env, {}, cancel).error(), "file-search:scope-unavailable");
  }
  {
    test_support::FakeEnv env;
    VolumeTable table;
    for (int i = 0; i < 257; ++i) {
      const std::string name = "vd" + std::to_string(i);
      // Numbers 252:0 to 252:256 are all different, so none of the 257 volumes is merged with
      // another and the count itself fails the listing.
      table.volume("/mnt/v" + std::to_string(i), "ext4", name, name, 252, i, false);
    }
    apply(env, table);
    EXPECT_EQ(enumerate_index_roots(env, {}, cancel).error(), "file-search:scope");
  }
  {
    // A configured network root with a control character fails the check.
    test_support::FakeEnv env;
    VolumeTable table;
    table.network("/net/share");
    apply(env, table);
    // One bad configured root fails the whole call; the sound /net/share is not returned in its
    // place.
    EXPECT_EQ(enumerate_index_roots(env, std::vector<std::string>{"/net/share/a\x01"}, cancel).error(),
              "file-search:scope");
  }
  {
    test_support::FakeEnv env;
    apply(env, machine());
    // The flag is set before the call, on a machine that lists without error otherwise.
    std::atomic<bool> set{true};
    EXPECT_EQ(enumerate_index_roots(env, {}, set).error(), "file-search:cancelled");
  }
}

TEST(VolumeRoots, OnlyTheFirstThirtyTwoConfiguredRootsCount) {
  test_support::FakeEnv env;
  VolumeTable table;
  table.network("/net/share");
  apply(env, table);
  std::vector<std::string> configured;
  for (int i = 0; i < 33; ++i) configured.push_back("/net/share/f" + std::to_string(i));
  std::atomic<bool> cancel{false};
  auto roots = enumerate_index_roots(env, configured, cancel);
  ASSERT_TRUE(roots) << roots.error();
  // The mount itself plus f0 to f31 make 33; f32, the thirty-third configured root, is dropped
  // without an error.
  EXPECT_EQ(roots->size(), 33u);
  EXPECT_EQ(roots->back().root, "/net/share/f31");
}

TEST(VolumeRoots, DescribedVolumes) {
  test_support::FakeEnv env;
  apply(env, machine());
  auto table = os::parse_mount_info(*env.content("/proc/self/mountinfo"));
  // Four different reasons for no description: a virtual file system, an optical disc, a network
  // mount, and a path where nothing is mounted.
  EXPECT_FALSE(describe_volume_root(env, table, "/proc"));
  EXPECT_FALSE(describe_volume_root(env, table, "/media/cd"));
  EXPECT_FALSE(describe_volume_root(env, table, "/net/share"));
  EXPECT_FALSE(describe_volume_root(env, table, "/nowhere"));
  auto usb = describe_volume_root(env, table, "/media/u/USB");
  ASSERT_TRUE(usb);
  EXPECT_EQ(usb->kind, kRemovableKind);
  EXPECT_FALSE(usb->accelerable);
}

// The program cannot read the devices (an ordinary user may not): the NTFS
// mounts are known by their driver and udev's record of the device, whose
// sources here do not even exist.
TEST(VolumeRoots, AccelerationStatusListsTheNtfsMountsWithoutReadingThem) {
  test_support::TempDir dir("volume-roots");
  test_support::FakeEnv env;
  VolumeTable table;
  // Of the two ntfs3 mounts, /mnt/unrecorded has no UUID, so the table writes no udev file for it
  // and the status leaves it out. /mnt/other has a record but the wrong file system.
  table.volume("/", "ext4", "sda1", "sda", 8, 1, false)
      .volume("/mnt/win", "ntfs3", "sdb1", "sdb", 8, 17, false, "0123456789ABCDEF")
      .volume("/mnt/unrecorded", "ntfs3", "sdd1", "sdd", 8, 49, false)
      .volume("/mnt/other", "vfat", "sde1", "sde", 8, 65, true, "ABCD-1234");
  apply(env, table);
  accelerator::InstallSettings settings;
  // No such socket exists in the fresh folder. The NTFS volume is still listed while "installed"
  // is false.
  settings.service_socket = dir.path() / "no-host.sock";
  const auto status = build_acceleration_status(env, settings, true);
  EXPECT_EQ(status, (payload::Json{{"enabled", true},
                                   {"installed", false},
                                   {"supported", true},
                                   {"volumes", payload::Json::array({"/mnt/win"})}}));
}

}  // namespace
}  // namespace native_runtime::file_search
