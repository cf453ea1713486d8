// The large-file scan, the move to the Trash and the Trash's window through
// the ipc-probe program, and a cancel during a scan through the command
// layer in this process.
#include <unistd.h>

#include <future>
#include <regex>

#include "app/ipc/bodies/system_tools.h"
#include "app/ipc/file_commands/probe_home.h"
#include "app/ipc/harness.h"
#include "native_runtime/file_search/worker/file_manager_support.h"
#include "os/fd.h"
#include "support/display.h"
#include "support/seams/system_tools.h"

namespace {

using namespace probe_test;

// Sizes here are binary, so the scan's default floor of 52428800 bytes is 50 of these: the 60 and
// 90 MiB files lie above it and the 10 MiB one below.
constexpr std::uint64_t kMiB = 1048576;

// The file is written empty and then grown, so it has its full length while next to nothing goes
// to the disk. That is enough for the scan, which goes by length.
void sparse(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  write_text(path, "");
  fs::resize_file(path, size);
}

// The probe kept running, one answer line per line written.
class LiveProbe {
 public:
  // One process has to answer a whole test here, because the move refers back by scanId to a scan
  // that the same process has run.
  explicit LiveProbe(const ProbeHome& h) {
    os::SpawnOptions options;
    options.program = h.program;
    options.env_set = h.environment();
    options.working_dir = h.root;
    options.stdin_mode = os::Stdio::Pipe;
    options.stdout_mode = os::Stdio::Pipe;
    child_ = os::spawn(options).value();
  }
  // Closing the input comes first: it is what tells the probe to end, and waiting before it would
  // just use up the 30 seconds.
  ~LiveProbe() {
    child_.close_stdin();
    base::ignore_result(child_.wait_for(std::chrono::seconds(30)), "the probe ends with its input");
  }
  // Writes and reads must alternate one for one, or later answers would be matched to the wrong
  // calls. A missing answer becomes a text that no expected line equals, so the comparison fails
  // and shows it.
  std::string ask(const std::string& line) {
    EXPECT_TRUE(os::write_all(child_.stdin_fd(), line + "\n"));
    return test_support::read_line(child_.stdout_fd(), 60000).value_or("<no answer>");
  }

 private:
  os::Child child_;
};

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The keys of the first object in `text` that starts at `from`, in order.
std::vector<std::string> written_keys(const std::string& text, std::size_t from, std::size_t count) {
  std::vector<std::string> keys;
  static const std::regex key(R"re(\"([a-z_]+)\":)re");
  int depth = 0;
  // `from` must be the index of the opening brace, which takes the depth from 0 to 1. Keys of
  // nested objects lie deeper and are passed over. Braces inside strings are counted too, so the
  // text may hold none that are unbalanced.
  for (std::size_t i = from; i < text.size() && keys.size() < count; ++i) {
    if (text[i] == '{' || text[i] == '[') ++depth;
    if (text[i] == '}' || text[i] == ']') --depth;
    std::smatch match;
    const std::string rest = text.substr(i, 40);
    // A string value is not taken for a key: at either of its quotes the pattern does not match at
    // position 0, for want of the colon. The 40 characters of `rest` must hold the whole key with
    // its quotes and colon.
    if (depth == 1 && text[i] == '"' && std::regex_search(rest, match, key) && match.position(0) == 0) {
      keys.push_back(match[1]);
    }
  }
  return keys;
}

TEST(LargeFilesProbe, ScanMoveAndTheirRefusals) {
  ProbeHome h;
  const fs::path tree = h.documents / "large";
  // Two files of one size whose names differ just in case, the lower-case one made first, so that
  // their order in the answer comes from the sorting and not from their creation.
  sparse(tree / "b.mp4", 60 * kMiB);
  sparse(tree / "B.mp4", 60 * kMiB);
  sparse(tree / "Videos" / "big.mkv", 90 * kMiB);
  sparse(tree / "small.mp4", 10 * kMiB);
  // The answer's root_path is compared with this text, and the paths to move are built on it, so
  // symbolic links in the temporary folder's path are resolved first.
  const std::string root = fs::canonical(tree).string();
  const Json scan{{"scanId", "abcdefgh-1234567"}, {"rootPath", root}};
  LiveProbe probe(h);
  // The refusals use other ids than the scan further down. An id serves for one scan, so trying
  // them with that one could spoil it.
  EXPECT_EQ(probe.ask(call_line("scan_large_files", {{"scanId", "short"}, {"rootPath", "/home"}})),
            error_line("Invalid cleanup scan session"));
  EXPECT_EQ(probe.ask(call_line("move_files_to_recycle_bin",
                                {{"paths", Json::array()}, {"scanRoot", "/home"}, {"scanId", "never-opened-scan-0001"}})),
            error_line("Cleanup scan session expired; scan again"));
  // A cancel is not refused for an id that is too short or that no scan has used.
  EXPECT_EQ(probe.ask(call_line("cancel_large_file_scan", {{"scanId", "x"}})), ok_line(nullptr));
  // Both sizes fail while the arguments are decoded, before a session is opened. That is why the
  // second call can reuse the id without being told that it is already used.
  for (const Json& size : {Json(1.5), Json(-1)}) {
    const std::string refused =
        probe.ask(call_line("scan_large_files", {{"scanId", "abcdefgh-1234560"}, {"rootPath", root}, {"minSizeMb", size}}));
    EXPECT_TRUE(refused.starts_with(R"({"error":"invalid args `minSizeMb` for command `scan_large_files`)")) << refused;
  }

  const std::string answer = probe.ask(call_line("scan_large_files", scan));
  const Json result = Json::parse(answer)["ok"];
  ASSERT_TRUE(result.is_object()) << answer;
  // The answer starts with {"ok":{ and the inner brace is at index 6. The order is read from the
  // text itself, since a parsed object need not keep it.
  EXPECT_EQ(written_keys(answer, 6, 14),
            (std::vector<std::string>{"scan_id", "policy_version", "elapsed_ms", "truncated", "root_path",
                                      "min_size_bytes", "mode", "scanned_files", "skipped_dirs", "protected_dirs",
                                      "protected_files", "denied_dirs", "drive_space", "candidates"}));
  EXPECT_EQ(result["scan_id"], "abcdefgh-1234567");
  EXPECT_EQ(result["policy_version"], "windows-cleanup-v2");
  EXPECT_EQ(result["min_size_bytes"], 52428800);
  EXPECT_EQ(result["root_path"], root);
  EXPECT_EQ(result["drive_space"], nullptr);
  ASSERT_EQ(result["candidates"].size(), 3u) << answer;
  // Largest first. The two files of 60 MiB tie and follow by name in byte order, where B (66)
  // comes before b (98).
  EXPECT_EQ(result["candidates"][0]["name"], "big.mkv");
  EXPECT_EQ(result["candidates"][1]["name"], "B.mp4");
  EXPECT_EQ(result["candidates"][2]["name"], "b.mp4");
  EXPECT_EQ(result["candidates"][0]["folder_hint"], "Videos");
  // The first "[{" is the start of the candidates, and adding 1 steps over the bracket onto the
  // brace, as written_keys needs.
  EXPECT_EQ(written_keys(answer, answer.find("[{") + 1, 10),
            (std::vector<std::string>{"id", "path", "name", "extension", "category", "size_bytes", "modified_at",
                                      "folder_hint", "risk", "local_reason"}));
  // A scan that ended well uses up its id just as a cancelled one does.
  EXPECT_EQ(probe.ask(call_line("scan_large_files", scan)), error_line("Cleanup session already used or cancelled"));

  // One of the three is changed after the scan: it stays where it is.
  fs::resize_file(tree / "b.mp4", 61 * kMiB);
  // The answer's items come in the order of this list, which the checks by index below rely on.
  const std::vector<std::string> listed = {root + "/Videos/big.mkv", root + "/B.mp4", root + "/b.mp4"};
  const std::string moved = probe.ask(call_line(
      "move_files_to_recycle_bin", {{"paths", listed}, {"scanRoot", root}, {"scanId", "abcdefgh-1234567"}}));
  const Json move = Json::parse(moved)["ok"];
  ASSERT_TRUE(move.is_object()) << moved;
  EXPECT_EQ(keys_of(move).size(), 5u);
  // The freed bytes are 90 + 60 = 150 MiB, or 157286400. The changed file adds nothing to them,
  // and its failure does not hold back the other two.
  EXPECT_EQ(moved.find(R"({"ok":{"requested":3,"moved":2,"failed":1,"freed_bytes":157286400,"items":[)"), 0u) << moved;
  EXPECT_EQ(move["items"][0], (Json{{"path", listed[0]}, {"ok", true}, {"error", nullptr}}));
  EXPECT_EQ(move["items"][1]["ok"], true);
  EXPECT_EQ(move["items"][2], (Json{{"path", listed[2]}, {"ok", false}, {"error", "File changed or was not in this scan; scan again"}}));
  EXPECT_TRUE(fs::exists(tree / "b.mp4"));
  EXPECT_EQ(fs::file_size(tree / "b.mp4"), 61 * kMiB);
  EXPECT_FALSE(fs::exists(tree / "B.mp4"));
  EXPECT_TRUE(fs::exists(h.data / "Trash" / "files" / "big.mkv"));
  EXPECT_TRUE(fs::exists(h.data / "Trash" / "info" / "big.mkv.trashinfo"));
  EXPECT_TRUE(fs::exists(h.data / "Trash" / "info" / "B.mp4.trashinfo"));

  // The limit counts entries, not different files: 201 times the same path is still one too many.
  std::vector<std::string> many(201, root + "/b.mp4");
  EXPECT_EQ(probe.ask(call_line("move_files_to_recycle_bin", {{"paths", many}, {"scanRoot", root}, {"scanId", "abcdefgh-1234567"}})),
            error_line("Select at most 200 files per operation"));
  // A root of blanks counts as no root at all.
  EXPECT_EQ(probe.ask(call_line("move_files_to_recycle_bin", {{"paths", listed}, {"scanRoot", "  "}, {"scanId", "abcdefgh-1234567"}})),
            error_line("A scan scope is required"));

  // A program of its own reads the Trash back, which shows that the records can be used outside
  // this code as well.
  os::SpawnOptions list;
  list.program = "trash-list";
  list.stdout_mode = os::Stdio::Pipe;
  list.env_set = h.environment();
  list.env_set.push_back({"LC_ALL", "C.UTF-8"});
  auto listing = os::run_with_deadline(std::move(list), std::chrono::seconds(60));
  ASSERT_TRUE(listing);
  std::vector<std::string> trashed;
  std::istringstream lines(listing->stdout_bytes);
  for (std::string line; std::getline(lines, line);) {
    // A line is a date, a time and a path. The space at index 10 ends the date, so the search from
    // 11 finds the one at 19 after the time, and the path starts at 20. Without such a space the
    // whole line is kept and the next test drops it.
    const std::string path = line.substr(line.find(' ', 11) + 1);
    if (path.starts_with(root)) trashed.push_back(path);
  }
  std::sort(trashed.begin(), trashed.end());
  EXPECT_EQ(trashed, (std::vector<std::string>{root + "/B.mp4", root + "/Videos/big.mkv"}));
}

TEST(LargeFilesProbe, TheTrashInTheFileManager) {
  ProbeHome h;
  // A bus of the test's own keeps the file manager of a real desktop session from answering. Both
  // calls use it, and what differs between them is the manager that joins before the second.
  native_runtime::file_search::test::SessionBus bus;
  h.extra_env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
  // No file manager and no handler for folders.
  EXPECT_EQ(h.run_one(call_line("open_recycle_bin")), error_line("Could not open the Trash"));
  native_runtime::file_search::test::FakeFileManager manager(bus);
  ASSERT_TRUE(manager.ready());
  EXPECT_EQ(h.run_one(call_line("open_recycle_bin")), ok_line(nullptr));
  EXPECT_EQ(manager.next_call(), "ShowFolders trash:///");
}

// A cancel that reaches a running scan, through the command layer.
TEST(LargeFilesCommands, ACancelDuringTheWalkEndsTheScan) {
  test_support::TempHome home("large-cancel");
  // Three folders, so that the walk still has some ahead of it when it is stopped at the second.
  for (int d = 0; d < 3; ++d) sparse(home.documents() / "tree" / ("d" + std::to_string(d)) / "v.mp4", 60 * kMiB);
  const std::string root = (home.documents() / "tree").string();
  std::promise<void> reached;
  std::promise<void> go;
  auto released = go.get_future().share();
  std::atomic<int> folders{0};
  native_runtime::system::large_files::LargeFileScanHooks hooks;
  // The hook runs within the scan and holds it there. The count equals 2 just once, which matters
  // because a promise throws when it is set twice.
  hooks.before_folder = [&](const std::string&) {
    if (++folders == 2) {
      reached.set_value();
      released.wait();
    }
  };
  app::ipc::bodies::set_large_file_scan_hooks_for_testing(hooks);
  ipc_test::Harness h(true, "/nonexistent/plovarix-test-data", &home.env());
  const std::string id = "cancel-during-walk-01";
  auto pending = h.start("main", "scan_large_files", Json{{"scanId", id}, {"rootPath", root}});
  // From here on the scan is surely under way and cannot finish, so the cancel meets a running
  // scan on every run of the test.
  reached.get_future().wait();
  // The walk is still held, so this answer also shows that a cancel does not wait for the scan to
  // end.
  EXPECT_EQ(ipc_test::json_of(h.call("cancel_large_file_scan", Json{{"scanId", id}}).response), "null");
  go.set_value();
  EXPECT_EQ(ipc_test::error_of(pending.answer.get()), "cleanup-scan-cancelled");
  // The hook refers to locals of this test. It is taken out once the scan has answered and before
  // they go.
  app::ipc::bodies::set_large_file_scan_hooks_for_testing({});
  const std::string file = root + "/d0/v.mp4";
  // The cancelled session is remembered: the move itself succeeds as a call, but both items carry
  // the cancel's error and the files stay.
  const auto moved = ipc_test::json_of(
      h.call("move_files_to_recycle_bin", Json{{"paths", Json::array({file, root + "/d1/v.mp4"})}, {"scanRoot", root}, {"scanId", id}})
          .response);
  const Json move = Json::parse(moved);
  EXPECT_EQ(move["moved"], 0) << moved;
  EXPECT_EQ(move["failed"], 2);
  for (const auto& item : move["items"]) EXPECT_EQ(item["error"], "cleanup-scan-cancelled") << moved;
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(ipc_test::error_of(h.call("scan_large_files", Json{{"scanId", id}, {"rootPath", root}}).response),
            "Cleanup session already used or cancelled");
}

}  // namespace
