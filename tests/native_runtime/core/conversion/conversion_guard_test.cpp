// The program-wide conversion guard: one owner at a time, a release that
// clears all three values exactly once, stop requests and the child slot,
// and a guarded job's answers (busy, the body's own, a failed body).
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/core/conversion/conversion_job.h"

namespace {

using namespace native_runtime::core::conversion;

// These values are shared by the whole process, so a test that left one set would disturb those
// after it.
void expect_idle() {
  EXPECT_FALSE(CONVERSION_BUSY.load());
  EXPECT_FALSE(CONVERSION_CANCEL.load());
  EXPECT_EQ(CONVERSION_CHILD_PID.load(), 0u);
}

TEST(ConversionGuard, ExactlyOneOfManyThreadsGetsTheGuard) {
  constexpr int kThreads = 64;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // Sized before the threads start, so each thread writes to a slot of its own and the vector does
  // not reallocate meanwhile.
  std::vector<std::optional<ConversionGuard>> guards(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread reports itself ready and then spins until go is set, so the attempts to take the
    // guard fall close together. The index is captured by value because the loop variable moves
    // on.
    threads.emplace_back([&, i] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      guards[i] = begin_conversion();
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go = true;
  for (auto& t : threads) t.join();
  int owners = 0;
  // An empty optional adds 0 and a held guard adds 1.
  for (const auto& g : guards) owners += g.has_value();
  EXPECT_EQ(owners, 1);
  EXPECT_TRUE(CONVERSION_BUSY.load());
  // Fills the child slot and requests a stop, so the release has all three values to clear.
  record_conversion_child(4242);
  request_conversion_stop();
  guards.clear();
  expect_idle();
}

TEST(ConversionGuard, TakingClearsAnEarlierStopAndMovingReleasesOnce) {
  request_conversion_stop();
  EXPECT_TRUE(conversion_stop_requested());
  auto guard = begin_conversion();
  ASSERT_TRUE(guard);
  EXPECT_FALSE(conversion_stop_requested()) << "a stop asked while idle must not cancel the next job";
  EXPECT_FALSE(begin_conversion()) << "a second job is refused";
  EXPECT_TRUE(CONVERSION_BUSY.load());

  // Ownership moves, but the optional still contains the emptied guard, whose destruction must not
  // release anything.
  ConversionGuard moved = std::move(*guard);
  guard.reset();  // the moved-from guard releases nothing
  EXPECT_TRUE(CONVERSION_BUSY.load());
  {
    // The last owner ends with this block, and its destructor clears busy together with the stop
    // requested inside.
    ConversionGuard last = std::move(moved);
    request_conversion_stop();
  }
  expect_idle();
  auto again = begin_conversion();
  EXPECT_TRUE(again);
}

TEST(ConversionGuard, ChildSlotRecordsTakesAndForgetsOnlyItsOwnId) {
  record_conversion_child(0);
  EXPECT_EQ(CONVERSION_CHILD_PID.load(), 0u) << "a zero id is not recorded";
  record_conversion_child(17);
  // Forgetting works only for the recorded id: 18 leaves 17 in place, so a late call for one child
  // cannot erase another's id.
  EXPECT_FALSE(forget_conversion_child(18));
  EXPECT_EQ(CONVERSION_CHILD_PID.load(), 17u);
  EXPECT_TRUE(forget_conversion_child(17));
  EXPECT_EQ(CONVERSION_CHILD_PID.load(), 0u);
  record_conversion_child(21);
  EXPECT_EQ(take_conversion_child(), 21u);
  // Taking empties the slot, so a second take gets 0, which means that no child is recorded.
  EXPECT_EQ(take_conversion_child(), 0u);
}

TEST(GuardedConversion, AnswersTheBodyOrTheRefusalOrTheFailure) {
  base::Runtime runtime(2, 4);
  // The body sees the busy flag set, and by the time the answer is back the guard has been
  // released.
  auto value = run_guarded_conversion<int>(runtime, "busy", "Job worker failed: ", [] {
    EXPECT_TRUE(CONVERSION_BUSY.load());
    return base::Result<int>(7);
  });
  EXPECT_EQ(value, base::Result<int>(7));
  expect_idle();

  auto own_error =
      run_guarded_conversion<int>(runtime, "busy", "Job worker failed: ", [] { return base::Result<int>(base::fail("own")); });
  // An error returned by the body comes through as it is, without the failure prefix.
  EXPECT_EQ(own_error.error(), "own");

  // An exception in the body does not reach the caller. It becomes an error made of the given
  // prefix, a task label and the exception's message, and the guard is released all the same.
  auto thrown = run_guarded_conversion<int>(runtime, "busy", "Job worker failed: ", []() -> base::Result<int> {
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().starts_with("Job worker failed: task ")) << thrown.error();
  EXPECT_TRUE(thrown.error().ends_with(" panicked with message \"boom\"")) << thrown.error();
  expect_idle();

  auto held = begin_conversion();
  bool ran = false;
  // While another owner holds the guard, the busy text is returned and the body is not run.
  auto refused = run_guarded_conversion<int>(runtime, "busy", "Job worker failed: ", [&] {
    ran = true;
    return base::Result<int>(1);
  });
  EXPECT_EQ(refused.error(), "busy");
  EXPECT_FALSE(ran);
  EXPECT_TRUE(CONVERSION_BUSY.load()) << "a refused job leaves the running one alone";
}

}  // namespace
