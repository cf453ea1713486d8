/*
 * Checks that read access is decided with a client's credentials rather than those of the test
 * process. The first test builds folders and files with chosen modes and compares the checker's
 * answers for an ordinary user and for root. The second counts helper queries to show that answers
 * are kept for the life of one checker and not shared with the next.
 */
#include "native_runtime/file_search/accelerator/access.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "peer_support.h"

namespace {

namespace acc = native_runtime::file_search::accelerator;
namespace fs = std::filesystem;

// The separate chmod gives the exact mode, since the umask would trim the one used at creation.
void make_folder(const fs::path& path, mode_t mode) {
  fs::create_directory(path);
  ::chmod(path.c_str(), mode);
}

void make_file(const fs::path& path, mode_t mode) {
  // The temporary stream closes at the end of this statement, so the byte is written before the
  // mode changes.
  std::ofstream(path) << "x";
  ::chmod(path.c_str(), mode);
}

acc::ClientToken client_token(std::uint32_t uid) { return acc::ClientToken{{1, uid, uid}, {}, 0}; }

TEST(AcceleratorAccess, TheKernelDecidesWithTheClientsCredentials) {
  accelerator_test::OpenFolder folder;
  const auto& base = folder.path();
  make_folder(base / "private", 0700);
  make_file(base / "private" / "inside.txt", 0644);
  // Mode 0711 lets others pass through but not list. The file inside is 0644 and still expected
  // unreadable, so a folder must be listable too.
  make_folder(base / "unlistable", 0711);
  make_file(base / "unlistable" / "open.txt", 0644);
  make_folder(base / "open", 0755);
  make_file(base / "open" / "a.txt", 0644);
  make_file(base / "open" / "b.txt", 0644);
  make_file(base / "open" / "secret.txt", 0600);
  std::string deep = base.string();
  for (int i = 0; i < 513; ++i) deep += "/d";

  acc::ClientAccessChecker checker(client_token(accelerator_test::kClientUid));
  struct Case {
    fs::path path;
    bool readable;
  };
  const Case cases[] = {
      {base / "open" / "a.txt", true},
      {base / "open" / "b.txt", true},
      {base / "open", true},
      {base / "open" / "secret.txt", false},
      {base / "private" / "inside.txt", false},
      {base / "unlistable" / "open.txt", false},
      {base / "open" / "missing", false},
      {deep, false},
      {"relative/a", false},
      {std::string("/tmp/a\0b", 8), false},
  };
  for (const auto& c : cases) EXPECT_EQ(checker.can_read(c.path.native()), c.readable) << c.path;

  // Root sees what the others cannot: the answer is the client's, not ours.
  acc::ClientAccessChecker root(client_token(0));
  EXPECT_TRUE(root.can_read((base / "private" / "inside.txt").native()));
}

TEST(AcceleratorAccess, EachFolderIsAskedOncePerConnection) {
  accelerator_test::OpenFolder folder;
  make_folder(folder.path() / "f", 0755);
  make_file(folder.path() / "f" / "a", 0644);
  make_file(folder.path() / "f" / "b", 0644);
  acc::ClientAccessChecker checker(client_token(accelerator_test::kClientUid));
  const auto a = (folder.path() / "f" / "a").native();
  ASSERT_TRUE(checker.can_read(a));
  // "/", "/tmp", the folder, "f" and "a".
  const auto components = static_cast<std::size_t>(std::count(a.begin(), a.end(), '/'));
  // Slashes count the components below the root: "/tmp/x/f/a" has 4, and "/" itself makes 5
  // queries.
  EXPECT_EQ(checker.helper_queries(), components + 1);
  ASSERT_TRUE(checker.can_read((folder.path() / "f" / "b").native()));
  // Only "b" is new; its folders were answered before.
  EXPECT_EQ(checker.helper_queries(), components + 2);
  ASSERT_TRUE(checker.can_read(a));
  EXPECT_EQ(checker.helper_queries(), components + 2);
  // A new connection starts with nothing.
  acc::ClientAccessChecker next(client_token(accelerator_test::kClientUid));
  ASSERT_TRUE(next.can_read(a));
  EXPECT_EQ(next.helper_queries(), components + 1);
}

}  // namespace
