// Window placement of quick screenshot as plain functions.
#include "native_runtime/quick_screenshot/geometry.h"

#include <gtest/gtest.h>

#include "native_runtime/quick_screenshot/errors.h"

namespace {

namespace qs = native_runtime::quick_screenshot;
using qs::Rect;

// Checks window sizes, positions and monitor choice with fixed numbers, without opening a window.
// The placement tests share one work area, 1920 by 1040 at the origin, while the clamping and
// monitor tests build their own areas, with negative coordinates and with gaps. The functions get
// everything as arguments, so the tests need no set-up and no order.
const Rect kWork{0, 0, 1920, 1040};

TEST(ViewerWindowSize, Cases) {
  struct Case {
    std::uint32_t width, height;
    qs::LogicalSize expected;
  };
  const Case cases[] = {
      {100, 50, {480, 280}},      // never smaller than the minimum
      {4000, 3000, {1112, 936}},  // the height limited by 90 % of the work area
  };
  for (const auto& c : cases) {
    // For 4000 x 3000 the height stops at 0.9 x 1040 = 936, while the width of 1112 stays well
    // below 0.9 x 1920 = 1728.
    const auto size = qs::viewer_window_size(kWork, 1.0, c.width, c.height);
    EXPECT_NEAR(size.width, c.expected.width, 0.5) << c.width;
    EXPECT_NEAR(size.height, c.expected.height, 0.5) << c.width;
  }
}

// Centred means x = (1920 - 340) / 2 = 790; the lower edge at 928 + 88 = 1016 leaves 24 above the
// bottom.
TEST(ToastGeometry, BottomCentre) { EXPECT_EQ(qs::toast_geometry(kWork, 1.0), (Rect{790, 928, 340, 88})); }

TEST(HistoryWindowGeometry, BubbleAtScaleOneAndAHalf) {
  const auto geometry = qs::history_window_geometry(kWork, 1.5, std::nullopt, false);
  EXPECT_EQ(geometry.bubble.width, 144u);
  EXPECT_EQ(geometry.bubble.height, 144u);
  // The right edge is at 1740 + 144 = 1884, which leaves 36; vertically the bubble is centred on
  // 1040 / 2 = 520.
  EXPECT_EQ(geometry.bubble.x, 1920 - 180);
  EXPECT_EQ(geometry.bubble.y, 520 - 72);
  EXPECT_EQ(geometry.panel, geometry.bubble);
}

TEST(ClampRectIntoArea, Cases) {
  struct Case {
    Rect rect, expected;
  };
  const Rect area{-1920, 0, 1920, 1080};
  // The area's right edge is x = 0, so a 100 wide rectangle goes no further right than -100. An
  // oversized width shrinks to the area's 1920, and a height of 0 becomes 1.
  const Case cases[] = {
      {{-2000, -10, 100, 100}, {-1920, 0, 100, 100}},
      {{0, 1000, 100, 100}, {-100, 980, 100, 100}},
      {{-100, 0, 4000, 0}, {-1920, 0, 1920, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(qs::clamp_rect_into_area(area, c.rect), c.expected);
}

TEST(MonitorWorkAreaAtPoint, Cases) {
  const qs::MonitorArea left{{0, 0, 1000, 800}, {0, 0, 1000, 760}, 1.0};
  const qs::MonitorArea right{{1200, 0, 1000, 800}, {1200, 0, 1000, 760}, 2.0};
  const std::vector<qs::MonitorArea> two{left, right};
  struct Case {
    const char* name;
    double x, y;
    double expected_scale;
  };
  // The gap runs from 1000 to 1200, so x = 1150 is 150 from the first and 50 from the second, and
  // 1100 is 100 from both.
  const Case cases[] = {
      {"inside the first", 10, 10, 1.0},
      {"on the first's right edge lies in the gap, nearer the first", 1000, 10, 1.0},
      {"in the gap nearer the second", 1150, 10, 2.0},
      {"a tie takes the first", 1100, 10, 1.0},
      {"inside the second", 1200, 799, 2.0},
  };
  for (const auto& c : cases) {
    auto area = qs::monitor_work_area_at_point(two, c.x, c.y);
    ASSERT_TRUE(area) << c.name;
    // The scale differs between the two monitors and so tells which one was chosen.
    EXPECT_EQ(area->scale, c.expected_scale) << c.name;
  }
  auto none = qs::monitor_work_area_at_point({}, 0, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), qs::kWindowFailed);
}

TEST(MonitorWorkAreaAtPoint, RightEdgeIsOutside) {
  // With the edge outside, a point there goes to the monitor that starts at it.
  const std::vector<qs::MonitorArea> touching{{{0, 0, 1000, 800}, {0, 0, 1000, 760}, 1.0},
                                              {{1000, 0, 1000, 800}, {1000, 0, 1000, 760}, 2.0}};
  auto area = qs::monitor_work_area_at_point(touching, 1000, 0);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->scale, 2.0);
}

}  // namespace
