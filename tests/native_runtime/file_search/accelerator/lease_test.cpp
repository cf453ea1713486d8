#include "native_runtime/file_search/accelerator/lease.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "os/process.h"
#include "peer_support.h"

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
  auto client = sleeper();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto lease = acc::hold_parent_lease(client.pidfd(), stop, {});
  ASSERT_TRUE(lease);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(stop->load());
  const auto killed = steady_clock::now();
  os::kill_child_process(client);
  while (!stop->load() && since(killed) < 2000) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_TRUE(stop->load());
  EXPECT_LE(since(killed), 200 + 100);
  // Let go in time: the watcher ends and this process lives on.
  lease->release();
  std::this_thread::sleep_for(milliseconds(3500));
}

TEST(AcceleratorLease, AReleasedLeaseWatchesNoMore) {
  auto client = sleeper();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    auto lease = acc::hold_parent_lease(client.pidfd(), stop, {});
    ASSERT_TRUE(lease);
  }
  std::this_thread::sleep_for(milliseconds(400));
  os::kill_child_process(client);
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_FALSE(stop->load());
  EXPECT_EQ(acc::hold_parent_lease(-1, stop, {}).error(), "file-search:identity");
}

}  // namespace
