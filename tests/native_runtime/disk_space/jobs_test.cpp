/*
 * Sends start, cancel, release and children requests through the same JSON reader and entry point
 * and checks the answers, the stored result and the error codes. A Command owns the clock,
 * environment, state and context of one test, and runs a scan's work inline, so a start returns
 * only when its scan is over. To act while a scan runs, HeldScan moves the start to a second
 * thread, where the Gate stops it in the before_entry hook. The test then sends its requests from
 * its own thread and calls finish, which opens the gate and collects the scan's answer.
 */
#include "native_runtime/disk_space/jobs.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "native_runtime/disk_space/disk_support.h"
#include "os/system_env.h"
#include "payload/read.h"
#include "support/eventually.h"
#include "support/manual_clock.h"

namespace native_runtime::disk_space {
namespace {

namespace fs = std::filesystem;
using disk_test::BuildTree;

// Holds a scan before an entry until it is let go.
class Gate {
 public:
  // Runs on the scan's thread and blocks at one entry count; other counts pass straight through.
  // Once the gate has been opened it stays open, so a later hold at the same count returns at
  // once.
  void hold(std::uint64_t entries) {
    std::unique_lock lock(mutex_);
    if (entries != at_) return;
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void hold_at(std::uint64_t entries) { at_ = entries; }
  // Returns false after 20 seconds, so a scan that never reaches the entry fails the test here and
  // does not wait forever.
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return waiting_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t at_ = 1;
  bool waiting_ = false;
  bool open_ = false;
};

// Members are built in declaration order and depend on it: the environment takes the address of
// the clock, the state takes the environment, and the context takes the state. The callbacks
// capture this, so the object has to stay where it was made.
struct Command {
  test_support::ManualClock clock;
  os::SystemEnv env{[this] {
    os::SystemEnv::Options options;
    options.clock = &clock;
    return options;
  }()};
  DiskSpaceState state{env};
  std::vector<std::string> events;
  // Guards events, because a held scan reports its progress from another thread.
  std::mutex events_mutex;
  Gate gate;
  DiskSpaceContext context{state,
                           [](const std::function<void()>& work) {
                             // Runs the scan on the calling thread. The true tells the caller that
                             // the work was carried out; a false leads to disk:worker, as the last
                             // test shows.
                             work();
                             return true;
                           },
                           [this](std::string_view payload) {
                             std::lock_guard lock(events_mutex);
                             events.emplace_back(payload);
                           },
                           {},
                           {}};

  base::Result<payload::Json> call(const payload::Json& request, std::string_view window = "main") {
    auto read = payload::from_value<Request>(request);
    // The prefix separates a request that could not be read from one that was read and then
    // refused with a disk: code.
    if (!read) return base::fail("reader: " + read.error());
    return run_disk_space_request(context, window, *read);
  }
  // Turns success into the word "answered", so that one string comparison covers both outcomes and
  // a failed check prints what came back.
  std::string error(const payload::Json& request, std::string_view window = "main") {
    auto answer = call(request, window);
    return answer ? std::string("answered") : answer.error();
  }
};

payload::Json start(const std::string& job, const fs::path& root) {
  return {{"action", "start"}, {"jobId", job}, {"root", root.string()}};
}
payload::Json named(const std::string& action, const std::string& job) { return {{"action", action}, {"jobId", job}}; }

TEST(DiskSpaceCommand, WindowJobIdsActionsAndKeys) {
  BuildTree tree;
  Command c;
  EXPECT_EQ(c.error(start("j1", tree.root()), "launcher"), "disk:forbidden");
  for (const std::string& job : {std::string(), std::string(81, 'a'), std::string("a b"), std::string("a/b")})
    EXPECT_EQ(c.error(start(job, tree.root())), "disk:request") << job;
  // 40 + 36 + 5 = 81 characters, using the ends of the letter and digit ranges and each of the
  // allowed signs. Dropping the first leaves 80, the longest id accepted, while 81 is refused
  // above.
  const std::string longest = std::string(40, 'A') + std::string(36, 'z') + "09._-";
  ASSERT_EQ(longest.size(), 81u);
  EXPECT_EQ(c.error(start(longest.substr(1), tree.root())), "answered");
  EXPECT_EQ(c.error({{"action", "Start"}, {"jobId", "j1"}, {"root", tree.root().string()}}), "disk:request");
  EXPECT_EQ(c.error(named("start", "j2")), "disk:root");
  // This request has no root either, yet the unknown field is reported: reading fails before the
  // action looks at its arguments.
  EXPECT_TRUE(c.error({{"action", "start"}, {"jobId", "j1"}, {"x", 1}}).starts_with("reader: unknown field `x`"))
      << c.error({{"action", "start"}, {"jobId", "j1"}, {"x", 1}});
  EXPECT_TRUE(c.error({{"action", "children"}, {"jobId", "j1"}, {"limit", -1}}).starts_with("reader: "));
  // The array form, null for what is absent.
  auto array = c.call(payload::Json::array({"start", "j2", tree.root().string(), nullptr, nullptr, nullptr}));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ((*array)["jobId"], "j2");
  // A folder that does not exist gives the same code as a start without a root.
  EXPECT_EQ(c.error(start("j3", tree.root() / "missing")), "disk:root");
}

TEST(DiskSpaceCommand, ACancelBeforeTheStart) {
  BuildTree tree;
  Command c;
  // The job is unknown, so nothing is accepted, but the id is remembered. The next start with that
  // id uses the memory up and is cancelled; the one after it runs.
  EXPECT_EQ(*c.call(named("cancel", "jx")), payload::Json({{"accepted", false}}));
  EXPECT_EQ(c.error(start("jx", tree.root())), "disk:cancelled");
  EXPECT_EQ(c.error(start("jx", tree.root())), "answered");

  // 32 remembered, the 33rd forgotten.
  for (int i = 0; i < 33; ++i) EXPECT_EQ(*c.call(named("release", "p" + std::to_string(i))), payload::Json({{"accepted", false}}));
  // The memory is full with p0 to p31, so p32 is the one not taken in; the oldest is not pushed
  // out for it. A release is remembered just as a cancel is.
  EXPECT_EQ(c.error(start("p32", tree.root())), "answered");
  EXPECT_EQ(c.error(start("p0", tree.root())), "disk:cancelled");
  // Sixty seconds later the others have expired.
  c.clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(c.error(start("p1", tree.root())), "answered");
}

TEST(DiskSpaceCommand, ChildrenOfTheStoredResult) {
  BuildTree tree;
  tree.file("a/one.bin", std::string(30, 'x'));
  tree.file("two.bin", std::string(20, 'x'));
  Command c;
  auto summary = c.call(start("j1", tree.root()));
  ASSERT_TRUE(summary) << summary.error();
  // 30 bytes in the sub-folder and 20 beside it: the root's size includes what lies deeper.
  EXPECT_EQ((*summary)["root"]["bytes"], 50);
  auto page = c.call(named("children", "j1"));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ((*page)["total"], 2);
  EXPECT_EQ((*page)["limit"], 100);
  EXPECT_EQ((*page)["items"][0]["name"], "a");
  // Folder a has 30 bytes and sorts before two.bin with 20, so the second item is the file. A file
  // has no children page, and gets the same disk:node as an id that is not in the tree.
  const std::uint64_t file_id = (*page)["items"][1]["id"];
  EXPECT_EQ(c.error({{"action", "children"}, {"jobId", "j1"}, {"nodeId", file_id}}), "disk:node");
  EXPECT_EQ(c.error({{"action", "children"}, {"jobId", "j1"}, {"nodeId", 99}}), "disk:node");
  ASSERT_EQ(c.events.size(), 1u);
  // The progress event already counts the root as a directory, with no file counted yet.
  EXPECT_TRUE(c.events[0].starts_with(R"({"jobId":"j1","files":0,"directories":1,)")) << c.events[0];

  // A newer scan replaces it; a release of the stored result drops it.
  ASSERT_TRUE(c.call(start("j2", tree.root() / "a")));
  EXPECT_EQ(c.error(named("children", "j1")), "disk:expired");
  // accepted speaks only of a waiting or running job. The scan is over, so the answer is false,
  // and still the stored result goes.
  EXPECT_EQ(*c.call(named("release", "j2")), payload::Json({{"accepted", false}}));
  EXPECT_EQ(c.error(named("children", "j2")), "disk:expired");
}

// A scan held before its second entry, on a thread of its own.
struct HeldScan {
  // The hook is set before the thread starts, and the constructor returns only once the scan
  // stands at the gate, so the next request is certain to meet a running job. The job id and root
  // are copied into the lambda because the arguments may be temporaries that end with the
  // constructor call.
  explicit HeldScan(Command& c, const std::string& job, const fs::path& root) : command(c) {
    c.context.hooks.before_entry = [&c](std::uint64_t entries) { c.gate.hold(entries); };
    answer = std::async(std::launch::async, [&c, job, root] { return c.call(start(job, root)); });
    EXPECT_TRUE(c.gate.wait_until_held());
  }
  // Has to be called before the object goes away: a future from std::async waits for its thread
  // when destroyed, and the scan cannot end while the gate is shut. Checks made before it should
  // therefore be EXPECT, not ASSERT.
  base::Result<payload::Json> finish() {
    command.gate.open();
    return answer.get();
  }
  Command& command;
  std::future<base::Result<payload::Json>> answer;
};

void three_files(const BuildTree& tree) {
  for (auto name : {"a", "b", "c"}) tree.file(name, "x");
}

TEST(DiskSpaceCommand, ACancelDuringTheScanKeepsWhatWasMeasured) {
  BuildTree tree;
  three_files(tree);
  Command c;
  HeldScan held(c, "j1", tree.root());
  EXPECT_EQ(c.error(start("j2", tree.root())), "disk:busy");
  EXPECT_EQ(*c.call(named("cancel", "j1")), payload::Json({{"accepted", true}}));
  auto summary = held.finish();
  // A cancelled scan still answers with a summary and is stored, so its children can be read; a
  // released one ends in an error.
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ((*summary)["cancelled"], true);
  EXPECT_EQ((*summary)["partial"], true);
  // The entry being read when the cancel came is the last one.
  EXPECT_EQ((*summary)["entries"], 2);
  EXPECT_TRUE(c.call(named("children", "j1")));
}

TEST(DiskSpaceCommand, ASecondStartWhileOneRunsIsBusy) {
  BuildTree tree;
  three_files(tree);
  Command c;
  HeldScan held(c, "j1", tree.root());
  EXPECT_EQ(c.error(start("j2", tree.root())), "disk:busy");
  auto summary = held.finish();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ((*summary)["cancelled"], false);
  EXPECT_EQ((*summary)["partial"], false);
  EXPECT_EQ((*summary)["files"], 3);
  // The refused start left no result under its own id, and the running scan went on to count all
  // three files.
  EXPECT_EQ(c.error(named("children", "j2")), "disk:expired");
}

TEST(DiskSpaceCommand, AReleaseDuringTheScanKeepsTheEarlierResult) {
  BuildTree tree;
  three_files(tree);
  Command c;
  // Runs to its end because no hook is set yet; it provides the earlier result that has to
  // survive.
  ASSERT_TRUE(c.call(start("j0", tree.root())));
  HeldScan held(c, "j1", tree.root());
  EXPECT_EQ(*c.call(named("release", "j1")), payload::Json({{"accepted", true}}));
  auto answer = held.finish();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "disk:cancelled");
  EXPECT_TRUE(c.call(named("children", "j0")));
  // The running slot is free again.
  c.context.hooks = {};
  EXPECT_TRUE(c.call(start("j2", tree.root())));
}

TEST(DiskSpaceCommand, TheExitStopsAScanAndKeepsNothing) {
  BuildTree tree;
  three_files(tree);
  Command c;
  ASSERT_TRUE(c.call(start("j0", tree.root())));
  HeldScan held(c, "j1", tree.root());
  cancel_disk_space_jobs(c.state);
  // Checked while j1 is still held: the stored result is dropped at once, without waiting for the
  // running scan.
  EXPECT_EQ(c.error(named("children", "j0")), "disk:expired");
  auto answer = held.finish();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "disk:cancelled");
  EXPECT_EQ(c.error(named("children", "j1")), "disk:expired");
}

TEST(DiskSpaceCommand, AWorkerWithoutOutcome) {
  BuildTree tree;
  Command c;
  c.context.run_blocking = [](const std::function<void()>&) { return false; };
  // The failed start must give the running slot back, or the second start below would be answered
  // with disk:busy.
  EXPECT_EQ(c.error(start("j1", tree.root())), "disk:worker");
  c.context.run_blocking = [](const std::function<void()>& work) {
    work();
    return true;
  };
  EXPECT_TRUE(c.call(start("j1", tree.root())));
}

}  // namespace
}  // namespace native_runtime::disk_space
