/*
 * Checks a full pass over a set of roots: what it caches, what it deletes, how it counts skipped
 * entries and which phase it ends in. A root scanned completely loses the entries that were not
 * seen, while a partial scan only marks them as no longer scanned. Skipped counts are kept per
 * root and summed into the status. The lower-level sweep and mark functions are also called
 * directly, with hand-made sets of seen paths.
 */
#include "native_runtime/file_search/index/full_pass.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "indexing_support.h"
#include "native_runtime/file_search/index/file_metadata.h"
#include "index_support.h"
#include "support/rerun.h"

namespace native_runtime::file_search {
namespace {

namespace fs = std::filesystem;

class FullPass : public ::testing::Test {
 protected:
  void SetUp() override { open(ScopePolicy{}); }
  void open(ScopePolicy policy) {
    // The old storage is closed before the same database file is opened again, as happens when a
    // test calls this after SetUp with its own policy.
    storage.reset();
    auto opened = open_index_storage(env, test::index_db(home), std::move(policy));
    ASSERT_TRUE(opened.has_value()) << opened.error();
    storage.emplace(std::move(*opened));
    mounts = os::read_mount_table(env).value();
  }
  void index(const std::vector<std::string>& paths) {
    std::vector<IndexEntry> batch;
    for (const auto& path : paths) batch.push_back(test::scanned_entry(path));
    ASSERT_TRUE(index_transaction(batch, *storage, state, 0).has_value());
  }
  // Without a road the flag before it is false and the pass scans every root itself.
  base::Status pass(std::vector<std::string> roots, const AcceleratedRoad& road = {}) {
    ScanContext context{env, mounts};
    return run_full_pass(context, roots, *storage, state, cancel, static_cast<bool>(road), road);
  }
  // A root with `links` links to folders (each one skipped entry) and one file.
  std::string root_with_links(std::string_view name, int links) {
    const fs::path root = home.outside() / name;
    // The file lies in the real folder, so it is found once through that folder and not again
    // through the links.
    test::make_files(root / "real", 1);
    for (int i = 0; i < links; ++i) fs::create_directory_symlink(root / "real", root / ("link" + std::to_string(i)));
    return root.string();
  }

  test_support::TempHome home{"file-search-pass"};
  os::SystemEnv& env = home.env();
  std::optional<IndexStorage> storage;
  os::MountTable mounts;
  IndexState state;
  std::atomic<bool> cancel{false};
};

TEST_F(FullPass, SkippedCountsAddUpPerRootAndGivePartial) {
  const auto a = root_with_links("a", 3);
  const auto b = root_with_links("b", 2);
  ASSERT_TRUE(pass({a, b}).has_value());
  EXPECT_EQ(state.status.skipped, 5u);
  EXPECT_EQ(state.status.phase, kPhasePartial);
  EXPECT_EQ(state.skipped_by_root, (std::map<std::string, std::uint64_t>{{a, 3}, {b, 2}}));

  // A rescan of b alone starts from a's recorded 3.
  fs::remove(fs::path(b) / "link1");
  // With one of its two links gone, b now counts 1; added to the recorded 3 of a, that makes 4.
  ASSERT_TRUE(pass({b}).has_value());
  EXPECT_EQ(state.status.skipped, 4u);
  EXPECT_EQ(state.skipped_by_root[b], 1u);
}

TEST_F(FullPass, CompleteScanDeletesWhatItDidNotSee) {
  const auto a = root_with_links("a", 0);
  // Neither gone.txt exists on disk. The path under /ab shares its leading text with root a but
  // lies outside it, so it must survive; with the real f0.txt that leaves two rows.
  index({a + "/gone.txt", a + "/real/gone.txt", home.outside().string() + "/ab/other.txt"});
  ASSERT_TRUE(pass({a}).has_value());
  EXPECT_FALSE(test::cached(state, a + "/gone.txt"));
  EXPECT_FALSE(test::cached(state, a + "/real/gone.txt"));
  EXPECT_TRUE(test::cached(state, a + "/real/f0.txt"));
  EXPECT_TRUE(test::cached(state, home.outside().string() + "/ab/other.txt"));
  EXPECT_EQ(state.status.phase, kPhaseReady);
  EXPECT_EQ(test::sqlite3_cli(test::index_db(home), "SELECT count(*) FROM files"), "2\n");
}

TEST_F(FullPass, PartialScanMarksUnseenEntriesStaleAndDeletesNothing) {
  // The stub worker delivers three rows and reports seven skipped.
  os::SystemEnv stub_env(test::env_options(home, PLOVARIX_WORKER_STUB_EXE));
  stub_env.set_variable("PLOVARIX_WORKER_STUB", "rows");
  stub_env.set_variable("PLOVARIX_WORKER_STUB_COUNT", "3");
  const std::string share = (home.outside() / "share").string();
  // Nothing is created on disk under the share, so the rows found there can only have come from
  // the stub.
  mounts = test::table_with_remote(env, {share});
  index({share + "/old.txt"});
  const auto generation = state.cache.generation();
  ScanContext context{stub_env, mounts};
  std::vector<std::string> roots{share};
  ASSERT_TRUE(run_full_pass(context, roots, *storage, state, cancel, false).has_value());
  ASSERT_TRUE(test::cached(state, share + "/old.txt"));
  // The unseen entry stays cached but loses its scanned mark, because a partial scan does not
  // prove that the file is gone.
  EXPECT_FALSE(state.cache.entry(*state.cache.find_path(share + "/old.txt")).scanned);
  EXPECT_TRUE(state.cache.entry(*state.cache.find_path(share + "/f0.txt")).scanned);
  // Three upserts and one stale mark.
  EXPECT_EQ(state.cache.generation(), generation + 4);
  EXPECT_EQ(state.status.skipped, 7u);
  EXPECT_EQ(state.status.phase, kPhasePartial);
}

TEST_F(FullPass, AcceleratedRootsAreNotScannedAndTheirCountIsDropped) {
  const auto a = root_with_links("a", 2);
  const auto b = root_with_links("b", 1);
  // If this old count survived, the total would be 10 and not the 1 that b contributes.
  state.skipped_by_root[a] = 9;
  int calls = 0;
  AcceleratedRoad road = [&](std::span<const std::string> roots, IndexStorage&, IndexState&, const std::atomic<bool>&) {
    ++calls;
    EXPECT_EQ(roots.size(), 2u);
    // The road returns the roots it has taken care of; b is not among them and is left to the
    // ordinary scan.
    return std::vector<std::string>{a};
  };
  ASSERT_TRUE(pass({a, b}, road).has_value());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(test::cached(state, a + "/real/f0.txt"));
  EXPECT_TRUE(test::cached(state, b + "/real/f0.txt"));
  EXPECT_EQ(state.status.skipped, 1u);
  EXPECT_FALSE(state.skipped_by_root.contains(a));
}

TEST_F(FullPass, CancelBeforeARootEndsWithoutAPhaseChange) {
  const auto a = root_with_links("a", 0);
  // Cancelling is not an error: the pass returns success without scanning the root, and the phase
  // stays at indexing where a finished pass would set ready or partial.
  cancel = true;
  ASSERT_TRUE(pass({a}).has_value());
  EXPECT_FALSE(test::cached(state, a + "/real/f0.txt"));
  EXPECT_EQ(state.status.phase, kPhaseIndexing);
}

TEST_F(FullPass, EntriesOfANestedPolicyRootAreNeitherSweptNorMarked) {
  // /r/vol is a policy root of its own inside /r, so work done for /r must leave its entries
  // alone.
  auto policy = with_policy_roots(ScopePolicy{}, {PolicyRoot{"/r", "disk"}, PolicyRoot{"/r/vol", "other"}});
  open(std::move(policy));
  index({"/r/a.txt", "/r/vol/b.txt"});
  // The empty seen set makes every entry below /r count as unseen, so the nested root is all that
  // protects b.txt. Marking is tested before sweeping, because the sweep deletes the entry whose
  // mark is checked.
  mark_unseen_rows_stale("/r", {}, *storage, state);
  EXPECT_FALSE(state.cache.entry(*state.cache.find_path("/r/a.txt")).scanned);
  EXPECT_TRUE(state.cache.entry(*state.cache.find_path("/r/vol/b.txt")).scanned);
  ASSERT_TRUE(sweep_unseen_rows("/r", {}, *storage, state).has_value());
  EXPECT_FALSE(test::cached(state, "/r/a.txt"));
  EXPECT_TRUE(test::cached(state, "/r/vol/b.txt"));
}

TEST_F(FullPass, SweepUnderSeveralRootsTakesWhatAnyOfThemDidNotSee) {
  index({"/x/1", "/x/2", "/y/1", "/z/1"});
  // /x/1 and /y/1 are unseen below a listed root and go; /x/2 was seen, and /z/1 lies under
  // neither root.
  SeenPaths seen{"/x/2"};
  std::vector<std::string> roots{"/x", "/y"};
  ASSERT_TRUE(sweep_unseen_rows_under(roots, seen, *storage, state).has_value());
  EXPECT_EQ(state.cache.size(), 2u);
  EXPECT_TRUE(test::cached(state, "/x/2"));
  EXPECT_TRUE(test::cached(state, "/z/1"));
}

TEST(UnseenEntries, FolderAndSeenSetRules) {
  // An entry is unseen when it lies below the folder by whole components and its path is not in
  // the seen set, so /a/bc does not match /a/b/c.txt. With its last argument empty, the second
  // function must give the same answers.
  const auto entry = test::scanned_entry("/a/b/c.txt");
  struct Case {
    std::string_view folder;
    SeenPaths seen;
    bool unseen;
  };
  for (const auto& c : std::vector<Case>{{"/a", {}, true},
                                          {"/a/b", {"/a/b/other"}, true},
                                          {"/a/b", {"/a/b/c.txt"}, false},
                                          {"/a/bc", {}, false},
                                          {"/z", {}, false}}) {
    EXPECT_EQ(is_unseen_under(c.folder, c.seen, entry), c.unseen) << c.folder;
    EXPECT_EQ(is_unseen_under_root(entry, c.folder, c.seen, {}), c.unseen) << c.folder;
  }
}

// Run by the test below as an unprivileged user, for whom a folder without
// permissions cannot be listed.
TEST(UnreadableFolder, DISABLED_AsAnotherUser) {
  // Root may list a folder whatever its mode, so under uid 0 nothing would be skipped and the scan
  // would be complete.
  ASSERT_NE(::getuid(), 0u);
  test_support::TempHome home("file-search-unreadable");
  auto opened = open_index_storage(home.env(), test::index_db(home), {});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  IndexStorage storage = std::move(*opened);
  IndexState state;
  const fs::path root = home.outside() / "root";
  test::write_file(root / "locked" / "old.txt");
  test::write_file(root / "open.txt");
  // The entry for open.txt is built from the file itself, so that the scan produces an equal one;
  // the locked entry is made up from its path.
  std::vector<IndexEntry> batch{test::scanned_entry((root / "locked" / "old.txt").string()),
                                build_index_entry((root / "open.txt").string(), 0).value()};
  ASSERT_TRUE(index_transaction(batch, storage, state, 0).has_value());
  // Mode 0 stops the owner from listing the folder. It is set back to 0700 after the pass, since
  // the temporary home could not be emptied otherwise.
  ASSERT_EQ(::chmod((root / "locked").c_str(), 0), 0);
  const auto generation = state.cache.generation();
  auto mounts = os::read_mount_table(home.env()).value();
  ScanContext context{home.env(), mounts};
  std::atomic<bool> cancel{false};
  const std::vector<std::string> roots{root.string()};
  ASSERT_TRUE(run_full_pass(context, roots, storage, state, cancel, false).has_value());
  ::chmod((root / "locked").c_str(), 0700);
  ASSERT_TRUE(test::cached(state, (root / "locked" / "old.txt").string()));
  EXPECT_FALSE(state.cache.entry(*state.cache.find_path((root / "locked" / "old.txt").string())).scanned);
  // open.txt was rewritten with an equal entry, which changes nothing; the stale mark adds one.
  EXPECT_EQ(state.cache.generation(), generation + 1);
  // The one skipped entry is the locked folder; the file inside it is never reached and so is not
  // counted.
  EXPECT_EQ(state.status.skipped, 1u);
  EXPECT_EQ(state.status.phase, kPhasePartial);
  EXPECT_EQ(test::sqlite3_cli(test::index_db(home), "SELECT count(*) FROM files"), "2\n");
}

TEST(UnreadableFolder, GivesAPartialScanThatDeletesNothing) {
  // Only root can switch to another user. The disabled test is then started by its full name,
  // which must match its declaration, and its output is shown if it fails.
  if (::getuid() != 0) GTEST_SKIP() << "needs to start the check as another user";
  const auto ran = test_support::run_test_as_nobody("UnreadableFolder.DISABLED_AsAnotherUser");
  EXPECT_TRUE(ran.passed) << ran.output;
}

}  // namespace
}  // namespace native_runtime::file_search
