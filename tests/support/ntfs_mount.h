#pragma once
// A second file system for the file-tool suites: a fresh NTFS image made with
// mkntfs and mounted with ntfs-3g (FUSE) at a folder of the fixture tree.
// The mount goes before the folder that holds it is removed, so declare it
// after that folder.
//
//   test_support::TempHome home;
//   test_support::NtfsMount ntfs(home.outside() / "ntfs");
//   if (!ntfs.ok()) GTEST_SKIP() << ntfs.why_not();
#include <filesystem>
#include <string>

#include "support/temp_home.h"

namespace test_support {

// Why no FUSE mount can be made here (no /dev/fuse, not open to this user,
// no ntfs-3g or mkntfs); empty when one can.
std::string fuse_mount_unavailable();

class NtfsMount {
 public:
  // `options` go to ntfs-3g's -o ("ro", ...); the mount point is made.
  explicit NtfsMount(const std::filesystem::path& point, const std::string& options = "",
                     const std::string& size = "16M");
  ~NtfsMount();
  NtfsMount(const NtfsMount&) = delete;
  NtfsMount& operator=(const NtfsMount&) = delete;

  bool ok() const { return mounted_; }
  // Unmounts and mounts the same image again with other options.
  bool remount(const std::string& options);
  // The reason the mount is missing: fuse_mount_unavailable(), or what failed.
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& point() const { return point_; }
  const std::filesystem::path& image() const { return image_; }

 private:
  TempDir scratch_{"ntfs-image"};
  std::filesystem::path point_;
  std::filesystem::path image_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace test_support
