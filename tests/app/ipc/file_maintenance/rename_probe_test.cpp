// The batch-rename commands through the ipc-probe program.
#include <poll.h>
#include <sys/inotify.h>

#include <algorithm>
#include <random>
#include <set>

#include "app/ipc/file_commands/probe_home.h"
#include "os/fd.h"
#include "os/process.h"

namespace {

using namespace probe_test;

// Two runs share one home: the first renames, and the second undoes what the first did, so the
// undo has to work from something kept between the calls.
TEST(RenameProbe, RunUndoAndRecover) {
  ProbeHome h;
  const fs::path dir = h.documents / "rename";
  fs::create_directories(dir);
  // Each file holds its own first name, so its content still tells which file it is after a
  // rename.
  for (auto name : {"a.txt", "b.txt", "c.txt"}) write_text(dir / name, name);
  const std::string root = fs::canonical(dir).string();
  const Json entries = Json::array({Json{{"path", root + "/a.txt"}, {"new_name", "x.txt"}},
                                    Json{{"path", root + "/b.txt"}, {"new_name", "y.txt"}},
                                    Json{{"path", root + "/c.txt"}, {"new_name", "z.txt"}}});
  // The order matters: the undo and the recovery come before any rename has succeeded, so both
  // have nothing to act on, and the preview comes just before the real rename of the same entries.
  const auto answers = h.run({
      call_line("batch_rename_files", Json{{"preview", true}, {"entries", Json::array()}}),
      call_line("batch_rename_files",
                Json{{"preview", false},
                     {"entries", Json::array({Json{{"path", root + "/a.txt"}, {"new_name", "con.txt"}}})}}),
      call_line("undo_batch_rename", Json{{"preview", true}}),
      call_line("recover_batch_rename", Json{{"preview", false}}),
      call_line("batch_rename_files", Json{{"preview", true}, {"entries", entries}}),
      call_line("batch_rename_files", Json{{"preview", false}, {"entries", entries}}),
      call_line("batch_rename_files", Json{{"preview", true}, {"entries", Json{{"path", root + "/a.txt"}}}}),
      call_line("batch_rename_files",
                Json{{"preview", true}, {"entries", Json::array({Json{{"path", root + "/x.txt"}}})}}),
  });
  ASSERT_EQ(answers.size(), 8u);
  // An empty list is refused even in a preview.
  EXPECT_EQ(answers[0], error_line("Select 1\u2013500 regular files"));
  // The refused name leaves no trace: the undo that follows counts 0, and a.txt is still there for
  // the later batch.
  EXPECT_EQ(answers[1], error_line("Invalid filename: con.txt"));
  EXPECT_EQ(answers[2], ok_line(0));
  EXPECT_EQ(answers[3], ok_line(0));
  // A preview counts the files without moving them, otherwise the real call after it would not
  // find its three sources.
  EXPECT_EQ(answers[4], ok_line(3));
  EXPECT_EQ(answers[5], ok_line(3));
  // The last two requests fail while their arguments are decoded: one gives a single object where
  // a list belongs, the other an entry without its new name.
  EXPECT_EQ(answers[6], error_line("invalid args `entries` for command `batch_rename_files`: invalid type: map, "
                                   "expected a sequence"));
  EXPECT_EQ(answers[7],
            error_line("invalid args `entries` for command `batch_rename_files`: missing field `new_name`"));
  EXPECT_EQ(read_text(dir / "x.txt"), "a.txt");
  EXPECT_EQ(read_text(dir / "z.txt"), "c.txt");
  const auto undo = h.run({
      call_line("undo_batch_rename", Json{{"preview", true}}),
      call_line("undo_batch_rename", Json{{"preview", false}}),
      call_line("undo_batch_rename", Json{{"preview", false}}),
  });
  ASSERT_EQ(undo.size(), 3u);
  // The undo preview reports 3 and leaves the batch undoable; the real undo uses it up, so a
  // second one counts 0.
  EXPECT_EQ(undo[0], ok_line(3));
  EXPECT_EQ(undo[1], ok_line(3));
  EXPECT_EQ(undo[2], ok_line(0));
  EXPECT_EQ(read_text(dir / "a.txt"), "a.txt");
  EXPECT_EQ(read_text(dir / "b.txt"), "b.txt");
  EXPECT_FALSE(fs::exists(dir / "y.txt"));
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  // directory_iterator gives no fixed order, so the names are sorted to compare equal, as whole
  // lists, with what numbered() returns.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Counting from 1000 keeps the numbers at four digits, so text order is number order and index i
// stays file i: numbered("start-", 40) runs from start-1000.txt to start-1039.txt. With plain
// numbers "10" would sort before "2".
std::vector<std::string> numbered(std::string_view prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(std::string(prefix) + std::to_string(1000 + i) + ".txt");
  std::sort(names.begin(), names.end());
  return names;
}

// One probe over `line`, killed with SIGKILL once the watched folders have
// seen `events` changes (renames, creations, writes, removals), or sooner if
// it answers first.
void run_killed(const ProbeHome& h, const std::string& line, const std::vector<fs::path>& watched, int events) {
  // The watches are in place before the probe starts, so its first change is already counted. The
  // folders must exist by then, or adding a watch fails.
  os::UniqueFd watch(::inotify_init1(IN_CLOEXEC));
  ASSERT_TRUE(watch.valid());
  for (const auto& folder : watched)
    ASSERT_GE(::inotify_add_watch(watch.get(), folder.c_str(), IN_MOVE | IN_CREATE | IN_DELETE | IN_MODIFY), 0);
  os::SpawnOptions options;
  options.program = h.program;
  options.env_set = h.environment();
  options.working_dir = h.root;
  options.stdin_mode = os::Stdio::Pipe;
  options.stdout_mode = os::Stdio::Pipe;
  auto child = os::spawn(options);
  ASSERT_TRUE(child) << child.error();
  // The newline completes the request, and closing stdin tells the probe that no more will come.
  ASSERT_TRUE(child->write_stdin(line + "\n"));
  child->close_stdin();
  int seen = 0;
  // The buffer is read through inotify_event pointers, hence the alignment.
  alignas(inotify_event) char buffer[64 * 1024];
  while (seen < events) {
    pollfd fds[2] = {{watch.get(), POLLIN, 0}, {child->stdout_fd(), POLLIN, 0}};
    // A long bound for a hung probe only; the loop ends on events or the answer.
    ASSERT_GT(::poll(fds, 2, 60'000), 0) << "the probe neither changed a file nor answered";
    // Any state on stdout ends the wait, an answer as well as the pipe closing, even if changes
    // are still queued. With `events` 0 the loop is skipped and the kill follows the request at
    // once.
    if (fds[1].revents) break;
    const ssize_t got = ::read(watch.get(), buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    // One read can return several records of different size, each a header plus `len` bytes of
    // name, so `seen` may pass `events` within a single read.
    for (ssize_t at = 0; at < got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buffer + at)->len)
      ++seen;
  }
  // Waiting after the kill makes sure this probe is gone before another one works on the same
  // folders.
  ASSERT_TRUE(child->kill());
  ASSERT_TRUE(child->wait());
}

// 20 batches, each probe killed at a random point (and some of the
// recoveries as well); after the recovery in a fresh probe each batch is
// wholly at its old names or wholly at its new ones.
TEST(RenameProbe, KilledBatchesRecover) {
  ProbeHome h;
  const fs::path dir = fs::canonical(h.documents) / "killed";
  const fs::path data = h.data / "com.plovarix.desktop";
  fs::create_directories(dir);
  // run_killed watches this folder too, so it is made before the first probe could make it.
  fs::create_directories(data);
  constexpr int kFiles = 40;
  std::vector<std::string> current = numbered("start-", kFiles);
  for (const auto& name : current) write_text(dir / name, name);
  // A fixed seed repeats the same kill points in each run of the test; where the probe then really
  // stands still depends on timing.
  std::mt19937 random(107);
  // The points run from 0 to 190. A rename inside a watched folder reports two events, so 40 files
  // moved once give 80, and the high points let a batch finish.
  std::uniform_int_distribution<int> point(0, 4 * kFiles + 30);
  const std::string recover = call_line("recover_batch_rename", Json{{"preview", false}});
  std::set<std::string> endings;
  for (int round = 0; round < 20; ++round) {
    const std::string trace = "round " + std::to_string(round);
    // The round number is part of the new names, so they never collide with the current ones.
    const std::vector<std::string> next = numbered("round" + std::to_string(round) + "-", kFiles);
    Json entries = Json::array();
    for (int i = 0; i < kFiles; ++i)
      entries.push_back(Json{{"path", (dir / current[i]).string()}, {"new_name", next[i]}});
    run_killed(h, call_line("batch_rename_files", Json{{"preview", false}, {"entries", entries}}), {dir, data},
               point(random));
    // In rounds 1, 6, 11 and 16 a recovery is killed too, after at most 95 changes, so the next
    // one has to cope with a half-done recovery.
    if (round % 5 == 1) run_killed(h, recover, {dir, data}, point(random) / 2);
    // This recovery runs to its end and must answer ok whether or not the kill left anything to
    // recover.
    const std::string answer = h.run_one(recover);
    EXPECT_TRUE(answer.starts_with(R"({"ok":)")) << trace << ": " << answer;
    const auto names = names_in(dir);
    // Whole lists are compared, so one stray or missing file in the folder counts as neither end.
    const bool renamed = names == next;
    EXPECT_TRUE(renamed || names == current)
        << trace << ": " << names.size() << " names, first " << (names.empty() ? "none" : names.front());
    // A mixed folder ends the test, since further rounds would be built on names that are not
    // there.
    if (!renamed && names != current) return;
    for (int i = 0; i < kFiles; ++i) {
      const std::string at = renamed ? next[i] : current[i];
      // The contents never change, so file i must still hold its very first name: round3-1005.txt
      // has to read start-1005.txt.
      EXPECT_EQ(read_text(dir / at), numbered("start-", kFiles)[i]) << trace;
    }
    EXPECT_FALSE(fs::exists(data / "batch-rename-pending.json")) << trace;
    endings.insert(renamed ? "renamed" : "rolled back");
    // After a rollback the next round starts from the same old names.
    if (renamed) current = next;
  }
  // Both ends were reached.
  EXPECT_EQ(endings.size(), 2u);
}

}  // namespace
