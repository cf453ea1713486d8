/*
 * Checks a lock that runs work inside with_lock and passes its result on. An exception from the
 * work still reaches the caller, but marks the lock for good, and later calls answer an error
 * without running their work.
 */
#include "base/poisonable_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(PoisonableMutex, AnswersWhatTheWorkAnswers) {
  base::PoisonableMutex lock;
  EXPECT_EQ(lock.with_lock([]() -> base::Result<int> { return 7; }), 7);
  EXPECT_EQ(lock.with_lock([]() -> base::Status { return base::fail("own error"); }).error(), "own error");
  EXPECT_FALSE(lock.poisoned()) << "a failed result is not a failure inside the lock";
}

TEST(PoisonableMutex, AnExceptionPoisonsEveryLaterCall) {
  base::PoisonableMutex lock("Startup setting unavailable");
  EXPECT_THROW(lock.with_lock([]() -> base::Status { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(lock.poisoned());
  // The error alone would not show whether the work was skipped, so the flag records it.
  bool ran = false;
  const auto later = lock.with_lock([&]() -> base::Status {
    ran = true;
    return base::ok();
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(later.error(), "Startup setting unavailable");
}

TEST(PoisonableMutex, DefaultText) {
  base::PoisonableMutex lock;
  // An int is thrown to show that exceptions outside std::exception poison the lock too.
  EXPECT_THROW(lock.with_lock([]() -> base::Status { throw 1; }), int);
  EXPECT_EQ(lock.with_lock([] { return base::ok(); }).error(), "poisoned lock: another task failed inside");
}

}  // namespace
