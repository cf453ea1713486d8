/*
 * Runs the remote-root scanning loop on a real thread and checks the messages it puts on a bounded
 * channel: a start, rows in batches, then a finish with an outcome. Tests read that channel in
 * order, so the sequence of messages is itself what is asserted. The stop flag and the generation
 * counter are shared with the running job, and raising the counter cuts a wait short. Timing
 * checks choose limits that lie between two possible waits, so that the elapsed time tells which
 * one was taken. The last tests call the sending and dealing helpers directly, without the loop.
 */
#include "native_runtime/file_search/index/remote_index.h"

#include <gtest/gtest.h>

#include <thread>

#include "indexing_support.h"
#include "support/fake_env.h"

namespace native_runtime::file_search {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// One remote-index thread over `roots`, with a short wait step so cycles
// come quickly, and the receiving end of its channel.
class RemoteThread {
 public:
  // The thread holds `env` by reference, so the caller must declare the Env before this object and
  // let it be destroyed after. The local sender ends with the constructor, which leaves the job's
  // copy as the sending end.
  RemoteThread(os::Env& env, std::vector<std::string> roots, RemoteIndexTiming timing) {
    auto [sender, receiver] = base::bounded_channel<RemoteMessage>(kRemoteChannelCapacity);
    receiver_.emplace(std::move(receiver));
    RemoteIndexJob job{std::move(roots), ScopePolicy{}, sender, stop, generation, timing};
    thread_ = std::thread([&env, job = std::move(job)]() mutable { run_remote_index(env, std::move(job)); });
  }
  ~RemoteThread() { join(); }
  // Stop is raised before joining, since the loop would otherwise keep cycling and the join would
  // not return. The joinable check lets a test call this and the destructor call it again.
  void join() {
    stop->store(true);
    if (thread_.joinable()) thread_.join();
  }
  // The next message within `limit`.
  std::optional<RemoteMessage> next(std::chrono::milliseconds limit = 20s) {
    // recv_for needs the flag, but its value is dropped, so callers learn only whether a message
    // came.
    bool disconnected = false;
    return receiver_->recv_for(limit, disconnected);
  }

  // Both are shared pointers because the job keeps its own references to the same atomics.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);

 private:
  // Optional because the receiver exists only once the constructor body has made the channel.
  std::optional<base::Receiver<RemoteMessage>> receiver_;
  std::thread thread_;
};

// A wait lasts steps times 10 ms: 3000 steps are 30 s, 300 are 3 s and 50 are half a second.
RemoteIndexTiming quick(int steps, int steps_after_failure) {
  RemoteIndexTiming timing;
  timing.wait_step = 10ms;
  timing.wait_steps = steps;
  timing.wait_steps_after_failure = steps_after_failure;
  return timing;
}

TEST(RemoteIndex, ARootOf300FilesIsSentIn128s) {
  test_support::TempHome home("remote-index");
  os::SystemEnv env(test::env_options(home, PLOVARIX_DESKTOP_EXE));
  const std::string root = (home.outside() / "share").string();
  test::make_files(root, 300);
  RemoteThread remote(env, {root}, quick(3000, 3000));
  auto started = remote.next();
  ASSERT_TRUE(started && std::holds_alternative<remote_message::RootStarted>(*started));
  EXPECT_EQ(std::get<remote_message::RootStarted>(*started).root, root);
  std::vector<std::size_t> sizes;
  std::optional<RemoteMessage> message;
  // The loop stops at the first message that is not rows and leaves it in `message`, where the
  // finish is checked. 300 files give 128 + 128 + 44.
  while ((message = remote.next()) && std::holds_alternative<remote_message::RootRows>(*message))
    sizes.push_back(std::get<remote_message::RootRows>(*message).entries.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{128, 128, 44}));
  ASSERT_TRUE(message && std::holds_alternative<remote_message::RootFinished>(*message));
  EXPECT_EQ(std::get<remote_message::RootFinished>(*message).outcome, base::Result<std::uint64_t>(0));
  // A long wait follows, cut short by a new generation.
  EXPECT_FALSE(remote.next(300ms));
  // The full wait would be 30 s, so a message within 500 ms can come only from the raised
  // generation.
  remote.generation->fetch_add(1);
  const auto raised = SteadyClock::now();
  EXPECT_TRUE(remote.next(2s));
  EXPECT_LT(SteadyClock::now() - raised, 500ms);
}

TEST(RemoteIndex, AFailedCycleIsRetriedAfterTheShortWait) {
  test_support::TempHome home("remote-index");
  // The Env names the stub as the running program, so the scan's worker is the stub, and the
  // variable set next picks how it behaves.
  os::SystemEnv env(test::env_options(home, PLOVARIX_WORKER_STUB_EXE));
  env.set_variable("PLOVARIX_WORKER_STUB", "error");
  const std::string a = (home.outside() / "a").string();
  const std::string b = (home.outside() / "b").string();
  // 50 steps of 10 ms after a failure; 300 steps would be 3 s.
  RemoteThread remote(env, {a, b}, quick(300, 50));
  std::vector<std::string> order;
  // Two roots give two messages each, since a failed scan sends no rows. The first root's failure
  // does not keep the second from being scanned.
  for (int i = 0; i < 4; ++i) {
    auto message = remote.next();
    ASSERT_TRUE(message);
    if (auto* started = std::get_if<remote_message::RootStarted>(&*message)) order.push_back("started " + started->root);
    if (auto* finished = std::get_if<remote_message::RootFinished>(&*message)) {
      EXPECT_EQ(finished->outcome, base::Result<std::uint64_t>(base::fail("file-search:scope-unavailable")));
      order.push_back("finished " + finished->root);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"started " + a, "finished " + a, "started " + b, "finished " + b}));
  const auto finished = SteadyClock::now();
  auto again = remote.next(3s);
  ASSERT_TRUE(again && std::holds_alternative<remote_message::RootStarted>(*again));
  // 2 s lies between the 0.5 s wait after a failure and the 3 s regular one, so passing proves the
  // short wait was used.
  EXPECT_LT(SteadyClock::now() - finished, 2s);
}

TEST(RemoteIndex, StoppingDuringAScanEndsWithoutRootFinished) {
  test_support::TempHome home("remote-index");
  os::SystemEnv env(test::env_options(home, PLOVARIX_WORKER_STUB_EXE));
  env.set_variable("PLOVARIX_WORKER_STUB", "silent");
  // The stub's pid file serves as the sign that the worker process is up, so that the stop really
  // lands in the middle of a scan.
  const auto started = home.tmp() / "stub.pid";
  env.set_variable("PLOVARIX_WORKER_STUB_PID_FILE", started.string());
  RemoteThread remote(env, {(home.outside() / "a").string()}, quick(300, 50));
  ASSERT_TRUE(remote.next());
  // The scan's worker runs.
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(started); }, 10s));
  const auto stopping = SteadyClock::now();
  remote.join();
  EXPECT_LT(SteadyClock::now() - stopping, 1s);
  // The thread has been joined, so a finish message would already be in the channel.
  EXPECT_FALSE(remote.next(50ms));
}

TEST(RemoteIndex, SendGivesUpOnStopWhileTheChannelIsFull) {
  test_support::FakeEnv env;
  auto [sender, receiver] = base::bounded_channel<RemoteMessage>(1);
  std::atomic<bool> stop{false};
  // Capacity is 1, so this first send fills the channel and the next one has to wait.
  ASSERT_TRUE(send_until_accepted(env, sender, stop, remote_message::RootStarted{"/a"}).has_value());
  std::thread stopper([&] {
    // Full: the send is waiting.
    EXPECT_TRUE(env.clock().wait_for_sleep(1));
    // Stop is set before the clock moves, so the send that wakes from its sleep already sees it.
    stop = true;
    env.clock().advance(std::chrono::milliseconds(15));
  });
  EXPECT_EQ(send_until_accepted(env, sender, stop, remote_message::RootStarted{"/b"}),
            base::Status(base::fail("file-search:cancelled")));
  stopper.join();
  // With stop cleared again, the cancelled result below can come only from the receiver being
  // destroyed.
  stop = false;
  { auto gone = std::move(receiver); }
  EXPECT_EQ(send_until_accepted(env, sender, stop, remote_message::RootStarted{"/c"}),
            base::Status(base::fail("file-search:cancelled")));
}

TEST(RemoteIndex, RootsAreDealtAlternately) {
  const std::vector<std::string> roots{"/a", "/b", "/c", "/d", "/e"};
  // Arguments are the part's index and the number of parts: part 0 of 2 takes positions 0, 2 and
  // 4, part 1 takes 1 and 3.
  EXPECT_EQ(deal_roots(roots, 0, 2), (std::vector<std::string>{"/a", "/c", "/e"}));
  EXPECT_EQ(deal_roots(roots, 1, 2), (std::vector<std::string>{"/b", "/d"}));
}

}  // namespace
}  // namespace native_runtime::file_search
