#include "native_runtime/file_search/accelerator/lease.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "os/process.h"
#include "peer_support.h"
#include "support/manual_clock.h"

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
  while (!stop->load() && since(killed) < 2000) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_TRUE(stop->load());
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
  // The released watcher leaves at the end of its real poll step on the pidfd.
  std::this_thread::sleep_for(milliseconds(400));
  os::kill_child_process(client);
  // Another step in which a watcher still there would have seen the end.
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_FALSE(stop->load());
  EXPECT_EQ(acc::hold_parent_lease(-1, stop, {}).error(), "file-search:identity");
}

}  // namespace
