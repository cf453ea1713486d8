// cancel_convert's work against real children of this process: the tracked
// child and both registries ended by one call, the registries left as they
// were, and nothing ended when nothing runs.
#include "native_runtime/core/conversion/conversion_cancellation.h"

#include <gtest/gtest.h>

#include <vector>

#include "native_runtime/core/conversion/conversion_guard.h"
#include "os/process.h"

namespace {

namespace cancellation = native_runtime::core::conversion;
namespace conversion = native_runtime::core::conversion;

// Sleeps for 30 seconds, longer than the 10 seconds the tests wait, so a child that ends within
// the wait was ended from outside. Throws when the child cannot be started.
os::Child sleeper() {
  os::SpawnOptions options;
  options.program = "/bin/sleep";
  options.args = {"30"};
  auto child = os::spawn(options);
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

std::uint32_t pid_of(const os::Child& child) { return static_cast<std::uint32_t>(child.pid()); }

TEST(ConversionCancellation, EndsTheTrackedChildAndEveryRegisteredOne) {
  auto guard = conversion::begin_conversion();
  ASSERT_TRUE(guard);
  std::vector<os::Child> children;
  for (int i = 0; i < 4; ++i) children.push_back(sleeper());
  // One child goes in the tracked slot, two in the video registry and one in the Excel registry,
  // so each place that cancellation looks has something to end.
  conversion::record_conversion_child(pid_of(children[0]));
  cancellation::VIDEO_CHILD_PROCESSES.add(pid_of(children[1]));
  cancellation::VIDEO_CHILD_PROCESSES.add(pid_of(children[2]));
  cancellation::EXCEL_CHILD_PROCESSES.add(pid_of(children[3]));
  const auto videos = cancellation::VIDEO_CHILD_PROCESSES.snapshot();
  const auto excel = cancellation::EXCEL_CHILD_PROCESSES.snapshot();

  cancellation::kill_tracked_child_processes();

  EXPECT_TRUE(conversion::conversion_stop_requested());
  // The slot is emptied by the call, while the registries keep their ids until their owners remove
  // them.
  EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 0u);
  for (auto& child : children) {
    // Waiting for the exit leaves the status available for the wait call further down.
    EXPECT_TRUE(child.await_exit(std::chrono::seconds(10)));
  }
  EXPECT_EQ(cancellation::VIDEO_CHILD_PROCESSES.snapshot(), videos);
  EXPECT_EQ(cancellation::EXCEL_CHILD_PROCESSES.snapshot(), excel);
  // The owners take their ids out before reaping.
  cancellation::VIDEO_CHILD_PROCESSES.remove(pid_of(children[1]));
  cancellation::VIDEO_CHILD_PROCESSES.remove(pid_of(children[2]));
  cancellation::EXCEL_CHILD_PROCESSES.remove(pid_of(children[3]));
  for (auto& child : children) {
    auto status = child.wait();
    ASSERT_TRUE(status);
    // Ended by a signal, not by finishing its sleep.
    EXPECT_TRUE(status->signal);
  }
  EXPECT_TRUE(cancellation::VIDEO_CHILD_PROCESSES.snapshot().empty());
  // Releasing the guard also clears the stop request, so it does not reach the next job.
  guard.reset();
  EXPECT_FALSE(conversion::conversion_stop_requested());
}

TEST(ConversionCancellation, NothingRunningEndsNothingAndTheNextJobStartsClear) {
  // Runs but is registered nowhere, so cancellation must not touch it.
  os::Child bystander = sleeper();
  cancellation::kill_tracked_child_processes();
  // A second call with nothing to end is harmless, and the stop request simply stays set.
  cancellation::kill_tracked_child_processes();
  EXPECT_TRUE(conversion::conversion_stop_requested());
  EXPECT_FALSE(bystander.await_exit(std::chrono::milliseconds(100)));
  auto guard = conversion::begin_conversion();
  ASSERT_TRUE(guard);
  // Starting a job drops the stop that was requested while idle.
  EXPECT_FALSE(conversion::conversion_stop_requested());
  guard.reset();
  // Ends the bystander here instead of leaving it to sleep out its 30 seconds.
  os::kill_child_process(bystander);
}

}  // namespace
