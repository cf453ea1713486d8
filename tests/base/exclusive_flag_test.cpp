/*
 * Checks a flag that one holder at a time can take. try_acquire answers a lease or nothing, and
 * the flag stays set until that lease is destroyed or replaced. Leases can be moved, and the duty
 * to release moves with them.
 */
#include "base/exclusive_flag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

TEST(ExclusiveFlag, SecondAcquireFailsWhileALeaseLives) {
  base::ExclusiveFlag flag;
  EXPECT_FALSE(flag.load());
  {
    auto first = flag.try_acquire();
    ASSERT_TRUE(first);
    EXPECT_TRUE(flag.load());
    EXPECT_TRUE(static_cast<bool>(flag));
    EXPECT_FALSE(flag.try_acquire());
    EXPECT_TRUE(flag.load()) << "a refused acquire leaves the holder alone";
  }
  EXPECT_FALSE(flag.load());
  auto again = flag.try_acquire();
  EXPECT_TRUE(again);
}

TEST(ExclusiveFlag, MovedLeaseKeepsTheFlag) {
  base::ExclusiveFlag flag;
  auto first = flag.try_acquire();
  ASSERT_TRUE(first);
  // The optional still holds a lease after this, but one that no longer owns the flag.
  std::optional<base::ExclusiveLease> moved(std::move(*first));
  first.reset();  // the moved-from lease releases nothing
  EXPECT_TRUE(flag.load());
  EXPECT_FALSE(flag.try_acquire());
  moved.reset();
  EXPECT_FALSE(flag.load());
}

TEST(ExclusiveFlag, MoveAssignmentReleasesTheOldFlag) {
  base::ExclusiveFlag a, b;
  auto on_a = a.try_acquire();
  auto on_b = b.try_acquire();
  ASSERT_TRUE(on_a && on_b);
  *on_a = std::move(*on_b);
  // The assignment first gives up the lease on a, then takes over the one on b. From here on_b
  // owns nothing, so resetting it leaves b set.
  EXPECT_FALSE(a.load());
  EXPECT_TRUE(b.load());
  on_b.reset();
  EXPECT_TRUE(b.load());
  on_a.reset();
  EXPECT_FALSE(b.load());
}

TEST(ExclusiveFlag, OneWinnerAmongRacingThreads) {
  base::ExclusiveFlag flag;
  std::atomic<int> winners{0};
  std::atomic<bool> go{false};
  // The leases live outside the threads, so the winner keeps the flag until the test ends. If a
  // thread dropped its lease, another could win after it.
  std::vector<std::optional<base::ExclusiveLease>> leases(8);
  std::vector<std::thread> threads;
  for (auto& slot : leases) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      slot = flag.try_acquire();
      if (slot) ++winners;
    });
  }
  // The threads spin until now so that they try at nearly the same moment.
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(winners.load(), 1);
}

}  // namespace
