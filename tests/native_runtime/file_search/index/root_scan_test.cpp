/*
 * Scans real folder trees into a real index database and checks what reached the rows, the
 * in-memory cache, the set of seen paths and the status counters. The mount table decides the
 * route: a local root is walked directly, while one marked as a network share goes through a
 * worker process, which some tests replace by a stub. A test opens the storage first, then adjusts
 * mounts or stub variables, then scans. Skipped or unreachable content is reported through
 * counters and the partial flag with a successful status, whereas a breach of the worker protocol
 * is an error.
 */
#include "native_runtime/file_search/index/root_scan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "indexing_support.h"
#include "os/path_codec.h"
#include "index_support.h"
#include "support/manual_clock.h"

namespace native_runtime::file_search {
namespace {

namespace fs = std::filesystem;

// Holds what a scan reads and changes. Results are not cleared between scans, so a test that scans
// twice either resets them or expects sums.
class RootScan : public ::testing::Test {
 protected:
  // Reads the real mount table last, so a test that wants a network root must replace `mounts`
  // after this call. The manual clock is handed over by pointer and fixes the time written to the
  // rows.
  void open(std::optional<Spec> spec = std::nullopt, std::string executable = PLOVARIX_DESKTOP_EXE) {
    auto options = test::env_options(home, executable);
    options.clock = &clock;
    env.emplace(std::move(options));
    auto policy = build_scope_policy(spec);
    ASSERT_TRUE(policy.has_value());
    auto opened = open_index_storage(*env, test::index_db(home), std::move(*policy));
    ASSERT_TRUE(opened.has_value()) << opened.error();
    storage.emplace(std::move(*opened));
    mounts = os::read_mount_table(*env).value();
  }
  base::Status scan(const std::string& root) {
    ScanContext context{*env, mounts};
    return scan_root(context, root, *storage, state, cancel, seen, partial);
  }
  // Each row of the answer ends with a newline, which is why expected values carry one.
  std::string rows(std::string_view sql) { return test::sqlite3_cli(test::index_db(home), sql); }

  // Declaration order matters: the Env points to the clock and the storage is opened through the
  // Env, and members are destroyed in reverse order.
  test_support::TempHome home{"file-search-scan"};
  test_support::ManualClock clock;
  std::optional<os::SystemEnv> env;
  std::optional<IndexStorage> storage;
  os::MountTable mounts;
  IndexState state;
  std::atomic<bool> cancel{false};
  SeenPaths seen;
  bool partial = false;
};

TEST_F(RootScan, LocalFolderIsWrittenInBatchesOf256WithTheWalkStartSecond) {
  open();
  const fs::path root = home.outside() / "root";
  test::make_files(root / "sub", 300);
  test::TransactionSizes sizes(storage->connection());
  ASSERT_TRUE(scan(root.string()).has_value());
  // 300 files fill one batch of 256 and leave 44 for a second transaction.
  EXPECT_EQ(sizes.sizes(), (std::vector<int>{256, 44}));
  EXPECT_EQ(seen.size(), 300u);
  EXPECT_FALSE(partial);
  // ManualClock starts at 2024-01-01T00:00:00Z.
  EXPECT_EQ(rows("SELECT DISTINCT seen FROM files"), "1704067200\n");
  EXPECT_EQ(state.cache.size(), 300u);
  // The cache entry is marked as confirmed by a scan, not just loaded.
  EXPECT_TRUE(state.cache.entry(0).scanned);
}

// A folder lists its files in the path index's order (the UTF-16LE bytes
// of the name, so a Chinese character whose low byte is small comes first),
// then its subfolders in the reverse order, so that the walk, which enters
// the last subfolder found first, visits them in that order too.
TEST_F(RootScan, LocalFoldersListFilesThenSubfoldersInThePathIndexOrder) {
  open();
  const fs::path root = home.outside() / "root";
  fs::create_directories(root);
  for (const char* name : {"b.txt", "B.txt", "a.txt", "\xE4\xB8\xAD.txt", "a", "ab.txt"})
    std::ofstream(root / name) << "x";
  for (const char* folder : {"y", "x", "Z"}) {
    fs::create_directories(root / folder / "in");
    std::ofstream(root / folder / "f.txt") << "x";
    std::ofstream(root / folder / "in" / "g.txt") << "x";
  }
  ASSERT_TRUE(scan(root.string()).has_value());
  std::vector<std::string> written;
  // Cache positions follow the order of the writes, so reading them in sequence gives the order of
  // the walk.
  for (std::size_t i = 0; i < state.cache.size(); ++i)
    written.push_back(state.cache.path(i).substr(root.string().size()));
  // U+4E2D is stored as 2D 4E, which sorts before B (42 00). Among the names, "a" is a prefix of
  // "a.txt" and comes first, and 2E for the dot puts "a.txt" before "ab.txt" (62).
  EXPECT_EQ(written, (std::vector<std::string>{"/\xE4\xB8\xAD.txt", "/B.txt", "/a", "/a.txt", "/ab.txt", "/b.txt",
                                               "/Z/f.txt", "/Z/in/g.txt", "/x/f.txt", "/x/in/g.txt", "/y/f.txt",
                                               "/y/in/g.txt"}));
  // The ids follow the writes, and each row holds its path's blob.
  std::string hex;
  // Strictly rising ids make ORDER BY id match the cache order, so one text comparison covers each
  // row. The digits are upper case because SQLite's hex() writes them so.
  for (std::size_t i = 0; i < state.cache.size(); ++i) {
    if (i > 0) {
      EXPECT_GT(state.cache.id(i), state.cache.id(i - 1));
    }
    for (const std::uint8_t byte : os::encode_path_bytes(state.cache.path(i))) hex += fmt::format("{:02X}", byte);
    hex += "\n";
  }
  EXPECT_EQ(rows("SELECT hex(path) FROM files ORDER BY id"), hex);
}

TEST_F(RootScan, FolderLinksAreNotEnteredAndCountOnlyWithoutASpec) {
  for (bool with_spec : {false, true}) {
    SCOPED_TRACE(with_spec);
    // Each pass gets its own root, because both share one temporary home.
    const fs::path root = home.outside() / (with_spec ? "spec" : "plain");
    test::make_files(root / "real", 2);
    fs::create_directory_symlink(root / "real", root / "link");
    fs::create_symlink(root / "real" / "f0.txt", root / "file-link");
    open(with_spec ? std::optional<Spec>(Spec{kSpecVersion, {}, {}}) : std::nullopt);
    // The state outlives a second open(), so the count from the pass without a spec would carry
    // over.
    state.status.skipped = 0;
    seen.clear();
    ASSERT_TRUE(scan(root.string()).has_value());
    // The link to a folder is the one item passed over: it counts as skipped without a spec and
    // not at all with one, and in neither case makes the scan partial.
    EXPECT_EQ(state.status.skipped, with_spec ? 0u : 1u);
    EXPECT_EQ(seen.size(), 3u);  // two files and the link to a file
    EXPECT_TRUE(seen.contains((root / "file-link").string()));
    EXPECT_FALSE(seen.contains((root / "link" / "f0.txt").string()));
    EXPECT_FALSE(partial);
  }
}

TEST_F(RootScan, RootsThatAreNotFoldersCountOneSkipped) {
  open();
  test::write_file(home.outside() / "file");
  fs::create_directory(home.outside() / "target");
  fs::create_directory_symlink(home.outside() / "target", home.outside() / "linked");
  for (const auto* name : {"file", "linked"}) {
    // Reset for each name, so that the second root has to set the flag itself.
    partial = false;
    ASSERT_TRUE(scan((home.outside() / name).string()).has_value());
    EXPECT_TRUE(partial) << name;
  }
  // One for the plain file and one for the link to a folder, even though that link leads to a real
  // folder.
  EXPECT_EQ(state.status.skipped, 2u);
  EXPECT_TRUE(seen.empty());
}

TEST_F(RootScan, StorageFolderExcludedRootsAndCancelWriteNothing) {
  open();
  test::make_files(test::index_db(home).parent_path() / "inside", 3);
  // The storage folder holds three files here, yet as a root it yields nothing and is not counted
  // as skipped.
  ASSERT_TRUE(scan(test::index_db(home).parent_path().string()).has_value());
  const fs::path root = home.outside() / "root";
  test::make_files(root, 5);
  // A cancelled scan returns success and leaves the partial flag alone, so the caller has to look
  // at `cancel` itself.
  cancel = true;
  ASSERT_TRUE(scan(root.string()).has_value());
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(partial);
  EXPECT_EQ(state.status.skipped, 0u);
  EXPECT_EQ(rows("SELECT count(*) FROM files"), "0\n");
}

TEST_F(RootScan, StorageFolderBelowTheRootIsPassedOver) {
  open();
  test::make_files(home.root() / "top", 2);
  ASSERT_TRUE(scan(home.root().string()).has_value());
  for (const auto& path : seen) EXPECT_FALSE(path.starts_with(test::index_db(home).parent_path().string())) << path;
  // Finding a sibling's file shows that the walk did run; the loop above would also pass on an
  // empty set.
  EXPECT_TRUE(seen.contains((home.root() / "top" / "f1.txt").string()));
}

TEST_F(RootScan, NetworkRootIsScannedByAWorkerInBatchesOf128WithSeenZero) {
  open();
  const fs::path root = home.outside() / "share";
  test::make_files(root, 200);
  // Must follow open(), which loads the real table, and precede the scan, which takes its context
  // from `mounts`.
  mounts = test::table_with_remote(*env, {root.string()});
  test::TransactionSizes sizes(storage->connection());
  ASSERT_TRUE(scan(root.string()).has_value());
  // 200 rows arrive as 128 and 72, each batch in its own transaction.
  EXPECT_EQ(sizes.sizes(), (std::vector<int>{128, 72}));
  EXPECT_EQ(rows("SELECT DISTINCT seen FROM files"), "0\n");
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_FALSE(partial);
}

TEST_F(RootScan, AFailedWorkerMarksTheRootUnavailableUntilAScanSucceeds) {
  open(std::nullopt, PLOVARIX_WORKER_STUB_EXE);
  const std::string root = (home.outside() / "share").string();
  mounts = test::table_with_remote(*env, {root});
  env->set_variable("PLOVARIX_WORKER_STUB", "error");
  ASSERT_TRUE(scan(root).has_value());
  // The second failure adds to the skipped count but must not list the root twice.
  ASSERT_TRUE(scan(root).has_value());
  EXPECT_TRUE(partial);
  EXPECT_EQ(state.status.skipped, 2u);
  EXPECT_EQ(state.status.unavailable, (std::vector<std::string>{root}));

  env->set_variable("PLOVARIX_WORKER_STUB", "rows");  // 3 rows, 7 skipped
  env->set_variable("PLOVARIX_WORKER_STUB_COUNT", "3");
  partial = false;
  // The trailing slash checks that the root is still matched with the entry recorded without it.
  ASSERT_TRUE(scan(root + "/").has_value());
  EXPECT_TRUE(partial);
  // The 7 skipped items reported by the stub join the 2 from the failed scans. They also make this
  // successful scan partial.
  EXPECT_EQ(state.status.skipped, 9u);
  EXPECT_TRUE(state.status.unavailable.empty());
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(RootScan, WorkerProtocolErrorsFailTheScan) {
  open(std::nullopt, PLOVARIX_WORKER_STUB_EXE);
  const std::string root = (home.outside() / "share").string();
  mounts = test::table_with_remote(*env, {root});
  // The stub sends the root itself as a row. Unlike a worker that reports an error, this ends the
  // scan with an error instead of marking the root unavailable.
  env->set_variable("PLOVARIX_WORKER_STUB", "root-row");
  EXPECT_EQ(scan(root), base::Status(base::fail("file-search:forbidden")));
}

}  // namespace
}  // namespace native_runtime::file_search
