/*
 * Checks how the texts a user gives as index roots become a sorted list of folders, and how a file
 * is shown in the file manager when it lies in one of them. The fixture builds a small folder
 * tree, a private session bus and a copy of the mount table, which the tests hand to the functions
 * along with `env`. Putting a folder in that table as remote sends the same call through a worker
 * process, so local and remote behaviour can be compared on the same files. Errors are compared by
 * their exact text.
 */
#include "native_runtime/file_search/index/index_roots.h"

#include <gtest/gtest.h>

#include "../worker/file_manager_support.h"
#include "indexing_support.h"

namespace native_runtime::file_search {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class IndexRoots : public ::testing::Test {
 protected:
  IndexRoots() : env(test::env_options(home, PLOVARIX_DESKTOP_EXE)) {
    env.set_variable("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // The machine's real table. The tests for remote roots replace it after construction, which
    // works because `normalize` passes the member as it is at the time of the call.
    mounts = os::read_mount_table(env).value();
    fs::create_directories(srv / "a" / "y");
    fs::create_directories(srv / "b");
  }
  base::Result<std::vector<std::string>> normalize(std::vector<std::string> texts) {
    return normalize_index_roots(env, mounts, texts, cancel);
  }

  // The order of declaration matters: `env` and `srv` are both built from `home`, so `home` comes
  // first and is destroyed last. The constructor body may use `srv`, though it is declared last,
  // because it runs after the member initializers.
  test_support::TempHome home{"file-search-roots"};
  test::SessionBus bus;
  os::SystemEnv env;
  os::MountTable mounts;
  std::atomic<bool> cancel{false};
  fs::path srv = home.outside() / "srv";
};

TEST_F(IndexRoots, RefusedTexts) {
  const std::string a = (srv / "a").string();
  // The same valid folder 33 times would shrink to one root, so the refusal shows that texts are
  // counted before duplicates are removed. The last check in this test takes 32 copies, the
  // highest number accepted.
  const std::vector<std::string> many(33, a);
  // The slash and the filler bring the text to exactly 32769 bytes, whatever the length of `a`.
  std::string long_text = a + "/" + std::string(32769 - a.size() - 1, 'x');
  struct Case {
    std::string name;
    std::vector<std::string> texts;
    std::string error;
  };
  // The parent component row leads to `srv/b`, which exists, so it is refused for its text alone.
  // A well-formed path to nothing gets the separate error "scope-unavailable".
  for (const auto& c : std::vector<Case>{{"none", {}, "file-search:scope"},
                                          {"33 texts", many, "file-search:scope"},
                                          {"32769 bytes", {long_text}, "file-search:scope"},
                                          {"U+0085", {a + "\xC2\x85"}, "file-search:scope"},
                                          {"tab", {a + "\t"}, "file-search:scope"},
                                          {"parent component", {(srv / "a" / ".." / "b").string()}, "file-search:scope"},
                                          {"relative", {"srv/a"}, "file-search:scope"},
                                          {"missing", {(srv / "missing").string()}, "file-search:scope-unavailable"},
                                          {"file", {(srv / "file").string()}, "file-search:scope"}}) {
    if (c.name == "file") test::write_file(srv / "file");
    const auto result = normalize(c.texts);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
  EXPECT_TRUE(normalize(std::vector<std::string>(32, (srv / "a").string())).has_value());
}

TEST_F(IndexRoots, SortedWithoutDuplicatesOrNestedRoots) {
  const std::string a = (srv / "a").string();
  const std::string b = (srv / "b").string();
  EXPECT_EQ(normalize({b, a, a}), (std::vector<std::string>{a, b}));
  // A trailing slash is dropped, and `a/y` disappears because `a` already covers it.
  EXPECT_EQ(normalize({a + "/y", a + "/"}), (std::vector<std::string>{a}));
  fs::create_directory_symlink(srv / "b", srv / "link-to-b");
  // The result names the link's target, so a folder reached by two names counts as one root.
  EXPECT_EQ(normalize({(srv / "link-to-b").string()}), (std::vector<std::string>{b}));
  // The flag stays set, so this has to be the last check of the test.
  cancel = true;
  EXPECT_EQ(normalize({a}), base::Result<std::vector<std::string>>(base::fail("file-search:cancelled")));
}

TEST_F(IndexRoots, CollectKeepsOnlyOutermostRoots) {
  // "/ab" begins with the text "/a" but is no child of it, so it stays. "/c/d/e/f" goes although
  // it lies two levels below "/c/d".
  const std::vector<std::string> sorted{"/a", "/a/b", "/ab", "/c/d", "/c/d/e/f"};
  EXPECT_EQ(collect_index_roots(sorted), (std::vector<std::string>{"/a", "/ab", "/c/d"}));
}

TEST_F(IndexRoots, RemoteRootsAreNormalizedByAWorker) {
  const std::string share = (srv / "a").string();
  // The folder is an ordinary local one; the table alone makes it remote. The results must
  // therefore match those for local roots, including the error for a missing folder.
  mounts = test::table_with_remote(env, {share});
  EXPECT_EQ(normalize({share + "/y"}), (std::vector<std::string>{share + "/y"}));
  EXPECT_EQ(normalize({share + "/missing"}),
            base::Result<std::vector<std::string>>(base::fail("file-search:scope-unavailable")));
}

TEST_F(IndexRoots, ARemoteRootWhoseWorkerNeverAnswersTimesOutAfter8Seconds) {
  os::SystemEnv stub(test::env_options(home, PLOVARIX_WORKER_STUB_EXE));
  stub.set_variable("PLOVARIX_WORKER_STUB", "silent");
  const std::string share = (srv / "a").string();
  mounts = test::table_with_remote(env, {share});
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> texts{share};
  const auto result = normalize_index_roots(stub, mounts, texts, cancel);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result, base::Result<std::vector<std::string>>(base::fail("file-search:scope-timeout")));
  // The lower bound shows that the wait really ran its full time, the upper one that the call ends
  // within 4 seconds after it.
  EXPECT_GE(elapsed, 8s);
  EXPECT_LT(elapsed, 12s);
}

TEST_F(IndexRoots, RevealChecksThatThePathLiesInARoot) {
  test::FakeFileManager manager(bus);
  // Without a manager on the bus, the later check for "(none)" would pass for the wrong reason.
  ASSERT_TRUE(manager.ready());
  const std::string root = (srv / "a").string();
  test::write_file(srv / "a" / "y" / "file.txt");
  test::write_file(srv / "b" / "target" / "t.txt");
  // The two links cross the root's border in opposite directions. `b/link` is outside by its text
  // but leads into the root, while `a/to-outside` is inside by its text but leads out. The first
  // is accepted and the second forbidden, so the resolved path decides.
  fs::create_directory_symlink(srv / "a" / "y", srv / "b" / "link");
  fs::create_directory_symlink(srv / "b" / "target", srv / "a" / "to-outside");
  const std::vector<std::string> roots{root};

  EXPECT_EQ(reveal_indexed_path(env, mounts, std::vector<std::string>{"/home/u"}, "/etc/hostname"),
            base::Status(base::fail("file-search:forbidden")));
  EXPECT_EQ(reveal_indexed_path(env, mounts, roots, root + "/y"), base::Status(base::fail("file-search:not-file")));
  EXPECT_EQ(reveal_indexed_path(env, mounts, roots, root + "/to-outside/t.txt"),
            base::Status(base::fail("file-search:forbidden")));
  // Asked before the accepted reveal, so a call caused by one of the three refusals can't be taken
  // for the expected one.
  EXPECT_EQ(manager.next_call(500), "(none)");

  const std::string through_link = (srv / "b" / "link" / "file.txt").string();
  ASSERT_TRUE(reveal_indexed_path(env, mounts, roots, through_link).has_value());
  // The file manager gets the path as it was given, through the link, and not the resolved one.
  EXPECT_EQ(manager.next_call(), "ShowItems file://" + through_link);
}

TEST_F(IndexRoots, RemoteRevealGoesThroughAWorkerThatRefusesTheRootItself) {
  test::FakeFileManager manager(bus);
  ASSERT_TRUE(manager.ready());
  const std::string share = (srv / "a").string();
  mounts = test::table_with_remote(env, {share});
  test::write_file(srv / "a" / "y" / "file.txt");
  const std::vector<std::string> roots{share};
  // The root itself is "forbidden" here, not "not-file" as a folder below a local root is.
  EXPECT_EQ(reveal_indexed_path(env, mounts, roots, share), base::Status(base::fail("file-search:forbidden")));
  EXPECT_EQ(reveal_indexed_path(env, mounts, roots, (srv / "b").string()),
            base::Status(base::fail("file-search:forbidden")));
  ASSERT_TRUE(reveal_indexed_path(env, mounts, roots, share + "/y/file.txt").has_value());
  EXPECT_EQ(manager.next_call(), "ShowItems file://" + share + "/y/file.txt");
}

TEST(ResolveUserPath, Rules) {
  for (const auto* good : {"/", "/home/u", "/a/.b/c", "/a/b..c"}) EXPECT_TRUE(resolve_user_path(good).has_value()) << good;
  // Two dots are refused as a whole component, also at the end, but accepted inside a name such as
  // "b..c".
  for (const auto* bad : {"", "rel", "./a", "/a/../b", "/a/..", "/a\x01"})
    EXPECT_FALSE(resolve_user_path(bad).has_value()) << bad;
  // With the slash this is 32769 bytes, one too many; the next line has exactly 32768 and passes.
  EXPECT_FALSE(resolve_user_path("/" + std::string(32768, 'a')).has_value());
  EXPECT_TRUE(resolve_user_path("/" + std::string(32767, 'a')).has_value());
}

}  // namespace
}  // namespace native_runtime::file_search
