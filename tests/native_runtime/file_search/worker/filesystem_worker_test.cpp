// The worker process as the program runs it: the real executable with the
// worker switch, fed request frames on its standard input.
#include "native_runtime/file_search/worker/filesystem_worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "native_runtime/file_search/worker/worker_messages.h"
#include "worker_support.h"

namespace native_runtime::file_search {
namespace {

using test::OpenFolder;
using test::request_frame;
using test::run_worker_exe;
using test::write_text;

// Turns the byte form that paths have in frames back into the string the maps of expected rows are
// keyed by.
std::string path_of(const PathBytes& bytes) {
  return os::decode_path_bytes(std::string(bytes.begin(), bytes.end())).value();
}

// A tmpfs mounted on a folder for the life of the object (root only).
class Mount {
 public:
  // The folder must exist already. A mount command that exits with a failure leaves mounted_
  // false, which the tests turn into a skip.
  explicit Mount(std::string folder) : folder_(std::move(folder)) {
    mounted_ = os::run_with_deadline({.program = "mount", .args = {"-t", "tmpfs", "none", folder_}},
                                     std::chrono::seconds(10))
                   .value()
                   .status->success();
  }
  // The lazy unmount detaches the folder even while something still has it open. Declare a Mount
  // after the object that owns its folder, so that it is destroyed, and the tmpfs gone, first.
  ~Mount() {
    if (mounted_)
      base::ignore_result(
          os::run_with_deadline({.program = "umount", .args = {"-l", folder_}}, std::chrono::seconds(10)),
          "cleanup after the test");
  }
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// Sets access and modification time, on a link itself rather than on its target. It returns void
// because ASSERT_EQ needs that; a failure ends only this helper, not the calling test.
void set_modified(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(FilesystemWorker, InputEndingInsideTheLengthGivesOneErrorFrame) {
  // Two of the four bytes of a length. The explicit size keeps the null byte, which would
  // otherwise end the string after 0x05.
  const auto run = run_worker_exe(std::string("\x05\x00", 2));
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_EQ(run.frames.size(), 1u);
  EXPECT_EQ(run.frames[0], R"({"kind":"error"})");
  EXPECT_TRUE(run.rest.empty());
}

TEST(FilesystemWorker, UnreadableRequestsAnswerWithAnError) {
  // In turn: an action without its path, an object without an action, a frame of length zero and
  // JSON that is cut short. Each gets the same bare error frame, without a reason.
  for (const std::string& input : {test::frame_of(R"({"action":"normalize"})"), test::frame_of("{}"),
                                   std::string("\x00\x00\x00\x00", 4), test::frame_of("[")}) {
    const auto run = run_worker_exe(input);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.frames, std::vector<std::string>{R"({"kind":"error"})"});
  }
}

TEST(FilesystemWorker, AnArgumentAfterTheSwitchExitsWithTwoWithoutAnswering) {
  const OpenFolder folder;
  // The request itself is a good one, so the exit code can only come from the extra argument.
  const auto run = run_worker_exe(request_frame(worker_request::Normalize{os::encode_path_bytes(folder.path().string())}),
                                  {}, {"--file-search-filesystem", "x"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_TRUE(run.frames.empty());
  EXPECT_TRUE(run.rest.empty());
}

TEST(FilesystemWorker, NormalizeAnswersTheCanonicalFolderOfALink) {
  const OpenFolder folder;
  std::filesystem::create_directories(folder.path() / "real" / "inner");
  std::filesystem::create_directory_symlink(folder.path() / "real", folder.path() / "link");
  write_text(folder.path() / "file.txt", "x");

  // The link through a relative part resolves to the real folder; a second
  // request after the first is never read.
  const auto request = request_frame(worker_request::Normalize{os::encode_path_bytes(folder / "link/./inner")});
  const auto run = run_worker_exe(request + request);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.responses.size(), 2u);
  EXPECT_EQ(run.responses[0],
            WorkerResponse(worker_response::Normalized{os::encode_path_bytes((folder.path() / "real/inner").string())}));
  EXPECT_EQ(run.responses[1], WorkerResponse(worker_response::Done{0}));

  // An existing file that is no folder, a missing name and a relative path all fail alike.
  for (const std::string& path : {folder / "file.txt", folder / "missing", std::string("relative/path")}) {
    const auto failed = run_worker_exe(request_frame(worker_request::Normalize{os::encode_path_bytes(path)}));
    EXPECT_EQ(failed.exit_code, 1) << path;
    EXPECT_EQ(failed.frames, std::vector<std::string>{R"({"kind":"error"})"}) << path;
  }
}

TEST(FilesystemWorker, ThumbnailOfAnUndecodableFileAnswersNull) {
  const OpenFolder folder;
  // The name says PNG but the content is no image. That counts as an answer with a null image and
  // exit code 0, not as a failed request.
  write_text(folder.path() / "a.png", "not really");
  const auto run = run_worker_exe(request_frame(
      worker_request::Thumbnail{os::encode_path_bytes(folder / "a.png"), os::encode_path_bytes(folder.path().string())}));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.frames, (std::vector<std::string>{R"({"kind":"thumbnail","image":null})", R"({"kind":"done","skipped":0})"}));
  // The root itself, or a file outside it, is refused.
  const auto refused = run_worker_exe(request_frame(
      worker_request::Thumbnail{os::encode_path_bytes(folder.path().string()), os::encode_path_bytes(folder.path().string())}));
  EXPECT_EQ(refused.exit_code, 1);
}

// The fixture of the scan tests, with what a scan of it must give.
struct ScanFixture {
  // Must stay declared before root, which is initialised from it.
  OpenFolder folder;
  std::string root;
  std::map<std::string, Row> expected;  // path -> row

  ScanFixture() : root(folder.path().string()) {
    // Writes a file and notes the row expected for it. The time stays empty here and is filled in
    // at the end of the constructor, once the files are all written.
    const auto add = [&](const std::string& relative, std::string_view content) {
      const auto path = folder / relative;
      write_text(path, content);
      expected[path] = Row{os::encode_path_bytes(path), content.size(), std::nullopt};
    };
    add("a.txt", "hello");
    add("sub/b.txt", "bb");
    add("sub/deeper/c.txt", "");
    // The folder is then closed to everyone but its owner, so a scan run as another user loses
    // exactly this file.
    add("locked/secret.txt", "s");
    ::chmod((folder / "locked").c_str(), 0700);
    // More files in one folder than the 128 rows a single answer may hold.
    for (int i = 0; i < 300; ++i) add("many/file" + std::to_string(i), "m");
    // Ten files below a path of about 4000 bytes.
    std::string deep = "deep";
    // Each part is 200 bytes, below the usual 255 for one name, and the whole is 4 + 20 * 201 =
    // 4024 bytes. With "/f0" and the slash after the root, that leaves the root 67 bytes before
    // the path outgrows Linux's limit of 4096 with its null.
    for (int i = 0; i < 20; ++i) deep += "/" + std::string(200, static_cast<char>('a' + i));
    for (int i = 0; i < 10; ++i) add(deep + "/f" + std::to_string(i), "d");

    add("old.txt", "o");
    // Has to follow the write, which would set the time to now again.
    set_modified(folder / "old.txt", -315619200);  // 1960-01-01

    // A link to a file is listed as itself, without a size; it is not followed.
    std::filesystem::create_symlink("a.txt", folder / "file-link");
    expected[folder / "file-link"] = Row{os::encode_path_bytes(folder / "file-link"), std::nullopt, std::nullopt};
    // Gets no expected row: a scan passes over links to folders and counts them as skipped.
    std::filesystem::create_directory_symlink(folder / "sub", folder / "folder-link");
    // Left empty as a place to mount on. With nothing mounted there it adds neither a row nor a
    // skip.
    std::filesystem::create_directories(folder / "mounted");

    // The times are read back from the disk, and with lstat, so that file-link gets its own time
    // and not that of a.txt. The time in a row is unsigned, so old.txt from before 1970 keeps an
    // empty one.
    for (auto& [path, row] : expected) {
      struct stat info {};
      ::lstat(path.c_str(), &info);
      if (info.st_mtim.tv_sec >= 0) row.modified = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
    }
  }
};

struct ScanResult {
  int exit_code = -1;
  // Keyed by path, so the order in which the worker finds files does not matter to a comparison. A
  // second row for the same path would replace the first.
  std::map<std::string, Row> rows;
  // Stays empty when no done answer came, which tells a scan that broke off from one that skipped
  // nothing.
  std::optional<std::uint64_t> skipped;
  std::size_t largest_frame = 0;
  std::size_t most_rows = 0;
};

// Runs one scan and gathers its answers into a single result. The launcher is a command the worker
// is started through, such as setpriv.
ScanResult scan(const std::string& root, std::optional<Spec> policy, std::vector<std::string> launcher = {}) {
  const auto run = run_worker_exe(request_frame(worker_request::Scan{os::encode_path_bytes(root), std::move(policy)}),
                                  std::move(launcher));
  ScanResult result;
  result.exit_code = run.exit_code;
  for (std::size_t i = 0; i < run.responses.size(); ++i) {
    // Relies on frames and responses having the same order, so that index i means the same answer
    // in both.
    result.largest_frame = std::max(result.largest_frame, run.frames[i].size());
    if (const auto* files = std::get_if<worker_response::Files>(&run.responses[i])) {
      result.most_rows = std::max(result.most_rows, files->rows.size());
      for (const auto& row : files->rows) result.rows[path_of(row.path)] = row;
    } else if (const auto* done = std::get_if<worker_response::Done>(&run.responses[i])) {
      EXPECT_EQ(i + 1, run.responses.size()) << "done is the last answer";
      result.skipped = done->skipped;
    }
  }
  return result;
}

TEST(FilesystemWorker, ScanGivesEveryFileInBoundedBatchesAndCountsWhatItPassesOver) {
  const ScanFixture fixture;
  // After the fixture, so that it is unmounted before the fixture's folder goes.
  Mount mount(fixture.folder / "mounted");
  if (!mount.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  // Written after mounting, so it lands on the tmpfs. It has no expected row, so entering the
  // mount would make the comparison of rows fail.
  write_text(fixture.folder / "mounted/inside.txt", "never listed");

  const auto result = scan(fixture.root, std::nullopt);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.rows, fixture.expected);
  // The folder link and the mount point are not entered.
  EXPECT_EQ(result.skipped, 2u);
  // The fixture expects 4 + 300 + 10 + 1 + 1 = 316 rows, so at least three answers are needed to
  // stay within 128 each.
  EXPECT_LE(result.most_rows, 128u);
  EXPECT_LE(result.largest_frame, 524288u);
  EXPECT_EQ(result.rows.at(fixture.folder / "file-link").size, std::nullopt);
  EXPECT_EQ(result.rows.at(fixture.folder / "old.txt").modified, std::nullopt);
}

TEST(FilesystemWorker, AFolderTheWorkerCannotListIsSkippedAndTheScanGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing users needs root";
  const ScanFixture fixture;
  // setpriv gives up root before the worker starts. The groups are cleared too, since a group kept
  // from root could still open folders.
  const auto result = scan(fixture.root, std::nullopt, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  EXPECT_EQ(result.exit_code, 0);
  auto expected = fixture.expected;
  // The one row that may be missing; the files that come after the locked folder must still be
  // there.
  expected.erase(fixture.folder / "locked/secret.txt");
  EXPECT_EQ(result.rows, expected);
  EXPECT_EQ(result.skipped, 2u);  // the folder link and the locked folder
}

TEST(FilesystemWorker, APolicyLeavesOutWhatItExcludes) {
  const ScanFixture fixture;
  // Naming the folder is enough to leave out all below it, sub/deeper included.
  const Spec spec{kSpecVersion, {os::encode_path_bytes(fixture.folder / "sub")}, {}};
  const auto with_policy = scan(fixture.root, spec);
  const auto without = scan(fixture.root, std::nullopt);
  EXPECT_EQ(with_policy.exit_code, 0);
  EXPECT_FALSE(with_policy.rows.contains(fixture.folder / "sub/b.txt"));
  EXPECT_FALSE(with_policy.rows.contains(fixture.folder / "sub/deeper/c.txt"));
  EXPECT_TRUE(with_policy.rows.contains(fixture.folder / "a.txt"));
  EXPECT_TRUE(without.rows.contains(fixture.folder / "sub/b.txt"));
  EXPECT_EQ(with_policy.skipped, without.skipped);  // excluded paths are never counted

  // A root the policy excludes answers done with nothing.
  const auto excluded_root = scan(fixture.folder / "sub", spec);
  // Unlike a refused root, which exits with 1, an excluded one is a scan that succeeded and found
  // nothing.
  EXPECT_EQ(excluded_root.exit_code, 0);
  EXPECT_TRUE(excluded_root.rows.empty());
  EXPECT_EQ(excluded_root.skipped, 0u);
}

TEST(FilesystemWorker, ScanRefusesRootsThatAreNotFoldersToDescend) {
  const ScanFixture fixture;
  // folder-link leads to a real folder but is still refused: a scan does not resolve its root, as
  // a normalize request does.
  for (const std::string& root : {fixture.folder / "a.txt", fixture.folder / "folder-link", fixture.folder / "none"}) {
    const auto result = scan(root, std::nullopt);
    EXPECT_EQ(result.exit_code, 1) << root;
    EXPECT_TRUE(result.rows.empty());
  }
  // A policy with a version other than kSpecVersion fails the whole request; it is not dropped in
  // favour of a scan without a policy.
  const Spec broken{2, {}, {}};
  EXPECT_EQ(scan(fixture.root, broken).exit_code, 1);
}

TEST(FilesystemWorker, AMountPointRootIsWalked) {
  const OpenFolder folder;
  std::filesystem::create_directories(folder.path() / "m");
  Mount mount(folder / "m");
  if (!mount.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  write_text(folder.path() / "m/x.txt", "x");
  // Only mount points met on the way down are passed over. The root was asked for by name, so it
  // is entered and not counted as skipped.
  const auto result = scan(folder / "m", std::nullopt);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.rows.contains(folder / "m/x.txt"));
  EXPECT_EQ(result.skipped, 0u);
}

}  // namespace
}  // namespace native_runtime::file_search
