// Removing a tree with its first failure told, and the mode of a folder held
// open, on the in-memory environment and on the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "os/folder_mode.h"
#include "os/outputs.h"
#include "support/fake_env.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using test_support::FakeEnv;

TEST(TreeRemoval, RemovesEverythingBelowANameAndTellsTheFirstFailure) {
  FakeEnv env;
  const auto fill = [&] {
    env.write("/home/user/x/tree/a.txt", "a");
    env.write("/home/user/x/tree/sub/b.txt", "b");
    env.make_link("/home/user/x/tree/link", "/home/user/x/kept");
    env.write("/home/user/x/kept/c.txt", "c");
  };
  fill();
  auto folder = env.open_folder("/home/user/x", {});
  ASSERT_TRUE(folder);
  EXPECT_TRUE(os::remove_tree_reporting(**folder, "tree"));
  EXPECT_FALSE(env.exists("/home/user/x/tree"));
  // What a link led to is not touched.
  EXPECT_EQ(env.content("/home/user/x/kept/c.txt"), "c");
  // Nothing there is nothing to do.
  EXPECT_TRUE(os::remove_tree_reporting(**folder, "tree"));

  fill();
  env.inject(FakeEnv::Op::Remove, 1, FakeEnv::Fault::Access);
  auto removed = os::remove_tree_reporting(**folder, "tree");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code, EACCES);
  // The rest was still tried; the folder stays around what could not go.
  EXPECT_TRUE(env.exists("/home/user/x/tree"));
  EXPECT_EQ(env.names("/home/user/x/tree").size(), 1u);
  EXPECT_TRUE(os::remove_tree_reporting(**folder, "tree"));
  EXPECT_FALSE(env.exists("/home/user/x/tree"));
}

TEST(FolderMode, SetsTheModeOfTheFolderHeldOpenOnly) {
  test_support::TempDir dir("folder-mode");
  const fs::path path = dir.path() / "private";
  fs::create_directory(path);
  ::chmod(path.c_str(), 0755);
  os::SystemEnv env;
  auto folder = env.open_folder(path, {});
  ASSERT_TRUE(folder);
  ASSERT_TRUE(os::set_folder_mode(**folder, 0700));
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // Moved away and another folder put in its place: the held folder is
  // followed, the other one is left as it is.
  fs::rename(path, dir.path() / "moved");
  fs::create_directory(path);
  ::chmod(path.c_str(), 0755);
  ASSERT_TRUE(os::set_folder_mode(**folder, 0750));
  ASSERT_EQ(::lstat((dir.path() / "moved").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);

  // Gone: nothing is changed.
  fs::remove(dir.path() / "moved");
  EXPECT_EQ(os::set_folder_mode(**folder, 0700).error().code, ENOENT);
}

}  // namespace
