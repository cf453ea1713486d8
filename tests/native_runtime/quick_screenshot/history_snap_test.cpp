// The slide that brings the history bubble back inside its work area.
#include "native_runtime/quick_screenshot/history_snap.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

namespace qs = native_runtime::quick_screenshot;
using Positions = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Checks the list of positions through which the bubble slides to its target. With motion the list
// holds fourteen eased steps that end exactly on the target; with reduced motion it holds the
// target alone.
TEST(HistorySnapPositions, EaseOutCubicInFourteenSteps) {
  const auto positions = qs::history_snap_positions(-100, 1100, qs::Rect{0, 900, 96, 96}, false);
  ASSERT_EQ(positions.size(), 14u);
  // u = 1 - (13/14)^3 = 0.19934: -80.07 and 1060.13; the steps shrink towards the end.
  EXPECT_EQ(positions.front(), (std::pair<std::int32_t, std::int32_t>{-80, 1060}));
  // Index 6 is step 7 of 14: u = 1 - 0.5^3 = 0.875 gives x = -100 + 87.5 = -12.5, rounded away
  // from zero to -13, and y = 1100 - 175 = 925.
  EXPECT_EQ(positions[6], (std::pair<std::int32_t, std::int32_t>{-13, 925}));  // u = 0.875
  EXPECT_EQ(positions.back(), (std::pair<std::int32_t, std::int32_t>{0, 900}));
  // The x values rise and the y values fall, so no step may overshoot or turn back.
  for (std::size_t i = 1; i < positions.size(); ++i) {
    EXPECT_GE(positions[i].first, positions[i - 1].first);
    EXPECT_LE(positions[i].second, positions[i - 1].second);
  }
}

TEST(HistorySnapPositions, Cases) {
  // The distance between these two is 4,294,967,295, more than a signed 32-bit difference can
  // hold.
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* name;
    std::int32_t x, y;
    qs::Rect target;
    bool reduced;
    Positions expected;
  };
  const Case cases[] = {
      {"reduced motion jumps at once", 1900, -40, {1824, 0, 96, 96}, true, {{1824, 0}}},
      {"halves round away from zero", 0, 0, {-1, 1, 1, 1}, true, {{-1, 1}}},
      {"the whole 32-bit range", kMin, kMax, {kMax, kMin, 1, 1}, true, {{kMax, kMin}}},
  };
  for (const auto& c : cases) EXPECT_EQ(qs::history_snap_positions(c.x, c.y, c.target, c.reduced), c.expected) << c.name;
}

}  // namespace
