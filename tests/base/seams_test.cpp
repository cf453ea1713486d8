// Seams answer their fallback until test support replaces them by name;
// a name or type that no seam has stops the test program at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/seams.h"

namespace {

using namespace std::chrono_literals;

// These objects have static storage, so they exist under their names before the first test runs,
// and the tests reach them by those names.
base::Seam<std::chrono::milliseconds> limit{"test.limit", 120000ms};
base::Seam<bool> fail_once{"test.fail-once", false};
int forgotten = 0;
base::ResetSeam cache{"test.cache", [] { ++forgotten; }};

TEST(Seams, AReplacementHoldsUntilTheFallbackIsBack) {
  EXPECT_EQ(limit.get(), 120000ms);
  base::replace_seam<std::chrono::milliseconds>("test.limit", 300ms);
  EXPECT_EQ(limit.get(), 300ms);
  EXPECT_EQ(limit.get(), 300ms);
  // An empty optional takes the replacement away, so get answers the 120000ms given at
  // construction again.
  base::replace_seam<std::chrono::milliseconds>("test.limit", std::nullopt);
  EXPECT_EQ(limit.get(), 120000ms);
}

TEST(Seams, TakeAnswersTheReplacementOnce) {
  EXPECT_FALSE(fail_once.take());
  base::replace_seam<bool>("test.fail-once", true);
  EXPECT_TRUE(fail_once.take());
  EXPECT_FALSE(fail_once.take());
  EXPECT_FALSE(fail_once.get());
}

TEST(Seams, AResetSeamRunsItsReset) {
  // The count is compared with its value just before, so the test holds even if something reset
  // the cache earlier.
  const int before = forgotten;
  base::reset_seam("test.cache");
  EXPECT_EQ(forgotten, before + 1);
}

TEST(SeamsDeathTest, AnUnknownNameOrTypeStopsTheProgram) {
  EXPECT_DEATH(base::replace_seam<std::chrono::milliseconds>("test.no-such-seam", 1ms), "no seam \"test.no-such-seam\"");
  // The name exists here, but as a seam of milliseconds; a lookup with int fails with the same
  // message as an unknown name.
  EXPECT_DEATH(base::replace_seam<int>("test.limit", 1), "no seam \"test.limit\"");
  EXPECT_DEATH(base::reset_seam("test.limit"), "no seam \"test.limit\"");
}

}  // namespace
