#include "native_runtime/file_search/accelerator/lease.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "os/process.h"
#include "peer_support.h"
#include "support/eventually.h"
#include "support/manual_clock.h"
#include "support/threads.h"

namespace {

namespace acc = native_runtime::file_search::accelerator;
using namespace std::chrono;
using accelerator_test::since;

os::Child sleeper() {
  os::SpawnOptions options;
  options.program = "sleep";
  options.args = {"30"};
  return std::move(*os::spawn(options));
}

TEST(AcceleratorLease, TheClientsEndSetsTheStopFlag) {
  // Static: the watcher thread is never joined and may outlive the test.
  static test_support::ManualClock clock;
  auto client = sleeper();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto lease = acc::hold_parent_lease(client.pidfd(), stop, {}, clock);
  ASSERT_TRUE(lease);
  // Gives the watcher's real poll on the living client's pidfd a step.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(stop->load());
  const auto killed = steady_clock::now();
  os::kill_child_process(client);
  EXPECT_TRUE(test_support::eventually([&] { return stop->load(); }, milliseconds(2000)));
  EXPECT_LE(since(killed), 200 + 100);
  // Let go within the grace: the watcher ends and this process lives on,
  // though the whole grace has passed.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  lease->release();
  clock.advance(acc::kLeaseWaitStep * acc::kLeaseGraceSteps);
}

TEST(AcceleratorLease, AReleasedLeaseWatchesNoMore) {
  auto client = sleeper();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    auto lease = acc::hold_parent_lease(client.pidfd(), stop, {});
    ASSERT_TRUE(lease);
  }
  // The released watcher leaves at the end of its poll step on the pidfd;
  // once it has, the client's end reaches nobody.
  ASSERT_TRUE(test_support::eventually([] { return test_support::threads_named(acc::kParentLeaseThreadName) == 0; }));
  os::kill_child_process(client);
  EXPECT_FALSE(stop->load());
  EXPECT_EQ(acc::hold_parent_lease(-1, stop, {}).error(), "file-search:identity");
}

}  // namespace
