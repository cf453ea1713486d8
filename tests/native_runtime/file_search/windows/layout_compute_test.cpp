/*
 * Checks the geometry of the search windows as plain arithmetic on rectangles, without opening a
 * window. Tables cover the layout of bar and card, the choice of monitor for a point, the anchor
 * stored as fractions of a work area, and the menu's position. Several cases use areas too small
 * or empty, or numbers that are not finite, since those still have to give usable results.
 */
#include "native_runtime/file_search/windows/layout_compute.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace native_runtime::file_search {
namespace {

// The origin is the anchor's offset inside the bar and is listed before scaling. In the 1.5 case
// the anchor is at 1680 and the bar at 1152, which gives 528, and the check expects 528 / 1.5 =
// 352.
struct LayoutCase {
  const char* name;
  Rect work_area;
  double scale;
  std::optional<SearchPoint> anchor;
  bool expanded;
  Rect anchor_rect;
  Rect bar;
  Rect card;
  bool above;
  double origin_x;
  double origin_y;
};

TEST(SearchLayout, ComputesTheWindowsOfOneWorkArea) {
  const Rect full{0, 0, 1920, 1040};
  // At scale 1 the margin is 12 and the gap between bar and card 20. At the bottom right the bar
  // starts at 1920 - 12 - 500 = 1408 and the card at 972 - 20 - 406 = 546. With scale 1.5 the card
  // is cut to the space above, 600 - 30 - 18 = 552. With no room on either side the bar moves up
  // to the margin and the card takes the 200 left below.
  const LayoutCase cases[] = {
      {"default place", full, 1.0, std::nullopt, true, {36, 52, 148, 48}, {36, 52, 500, 56}, {36, 128, 500, 406},
       false, 0, 0},
      {"bottom right grows left and up", full, 1.0, SearchPoint{1800, 1000}, true, {1760, 980, 148, 48},
       {1408, 972, 500, 56}, {1408, 546, 500, 406}, true, 352, 8},
      {"scale 1.5 card above", full, 1.5, SearchPoint{1800, 600}, true, {1680, 600, 222, 72}, {1152, 600, 750, 84},
       {1152, 18, 750, 552}, true, 528, 0},
      {"no room on either side", {0, 0, 800, 300}, 1.0, SearchPoint{100, 150}, true, {100, 150, 148, 48},
       {100, 12, 500, 56}, {100, 88, 500, 200}, false, 0, 138},
      {"collapsed keeps the card", full, 1.0, std::nullopt, false, {36, 52, 148, 48}, {36, 52, 148, 48},
       {36, 128, 500, 406}, false, 0, 0},
      {"offset work area", {1920, 30, 1280, 994}, 1.0, std::nullopt, true, {1956, 82, 148, 48}, {1956, 82, 500, 56},
       {1956, 158, 500, 406}, false, 0, 0},
      {"narrower than the bar", {0, 0, 100, 400}, 1.0, SearchPoint{50, 50}, false, {12, 50, 76, 48},
       {12, 50, 76, 48}, {12, 126, 76, 262}, false, 0, 0},
  };
  for (const auto& c : cases) {
    const SearchLayout got = compute_search_layout(c.work_area, c.scale, c.anchor, c.expanded);
    EXPECT_EQ(got.anchor, c.anchor_rect) << c.name;
    EXPECT_EQ(got.bar, c.bar) << c.name;
    EXPECT_EQ(got.card, c.card) << c.name;
    EXPECT_EQ(got.above, c.above) << c.name;
    EXPECT_DOUBLE_EQ(got.origin_x, c.origin_x / got.scale) << c.name;
    EXPECT_DOUBLE_EQ(got.origin_y, c.origin_y / got.scale) << c.name;
  }
}

TEST(SearchLayout, HoldsTheScaleToItsRange) {
  const Rect full{0, 0, 1920, 1040};
  // Finite scales are held between 0.5 and 8, but NaN and infinity become 1 instead of the nearest
  // limit.
  const std::pair<double, double> cases[] = {{0.3, 0.5},
                                             {12.0, 8.0},
                                             {std::nan(""), 1.0},
                                             {std::numeric_limits<double>::infinity(), 1.0},
                                             {1.25, 1.25}};
  for (const auto& [given, used] : cases) {
    const SearchLayout got = compute_search_layout(full, given, std::nullopt, true);
    EXPECT_EQ(got.scale, used) << given;
    // Laying out again with the corrected scale shows that the geometry uses it too, not just the
    // reported field.
    const SearchLayout same = compute_search_layout(full, used, std::nullopt, true);
    EXPECT_EQ(got.bar, same.bar) << given;
    EXPECT_EQ(got.card, same.card) << given;
  }
}

TEST(SearchMonitorChoice, TakesTheNearestWorkAreaAndTheFirstOnATie) {
  const std::vector<SearchMonitor> monitors = {
      {"left", {0, 0, 1000, 1000}, 1.0}, {"right", {1200, 0, 1000, 1000}, 1.0}, {"far", {0, 5000, 10, 10}, 2.0}};
  const struct {
    double x, y;
    std::size_t expected;
  } cases[] = {{500, 500, 0}, {1500, 10, 1}, {1100, 500, 0}, {1101, 500, 1}, {5, 4000, 2}, {1000, 1000, 0}};
  for (const auto& c : cases) EXPECT_EQ(nearest_search_monitor(monitors, c.x, c.y), c.expected) << c.x << "," << c.y;
  EXPECT_EQ(nearest_search_monitor({}, 0, 0), std::nullopt);
}

// Fractions are relative to the work area: (2170 - 1920) / 1000 = 0.25 and 125 / 500 = 0.25.
TEST(SavedAnchor, FractionsRoundTripAndClampOnTheWayBack) {
  const SearchMonitor monitor{"DP-1", {1920, 0, 1000, 500}, 1.0};
  const SavedAnchor saved = saved_anchor_fractions({2170, 125, 148, 48}, monitor);
  EXPECT_EQ(saved.monitor, "DP-1");
  EXPECT_DOUBLE_EQ(saved.x, 0.25);
  EXPECT_DOUBLE_EQ(saved.y, 0.25);
  EXPECT_EQ(anchor_from_fractions(monitor.work_area, saved.x, saved.y), (SearchPoint{2170, 125}));
  // Not clamped when saved, clamped when read.
  const SavedAnchor outside = saved_anchor_fractions({1420, 750, 148, 48}, monitor);
  EXPECT_DOUBLE_EQ(outside.x, -0.5);
  EXPECT_DOUBLE_EQ(outside.y, 1.5);
  // 1.4 is held to 1, giving 1920 + 1000 = 2920, and -3 to 0. In the next check NaN counts as 0.
  EXPECT_EQ(anchor_from_fractions(monitor.work_area, 1.4, -3), (SearchPoint{2920, 0}));
  EXPECT_EQ(anchor_from_fractions(monitor.work_area, std::nan(""), 0.5), (SearchPoint{1920, 250}));
  // An area of zero width is divided by 1, so the offset 10 comes back as it is.
  EXPECT_EQ(saved_anchor_fractions({10, 10, 1, 1}, {"", {0, 0, 0, 0}, 1.0}).x, 10.0);
}

// The menu is 300 by 162 at scale 1 and is pushed back inside the area: a pointer at x 1910 gives
// 1920 - 300 = 1620. At 1.25 the height 202.5 becomes 202. A smaller area shrinks the menu to fit,
// but never below 1 by 1.
TEST(SearchMenu, OpensAtThePointerInsideTheWorkArea) {
  const Rect area{0, 0, 1920, 1040};
  const struct {
    Rect area;
    double scale;
    SearchPoint point;
    Rect expected;
  } cases[] = {
      {area, 1.0, {100, 100}, {100, 100, 300, 162}},
      {area, 1.0, {1910, 100}, {1620, 100, 300, 162}},
      {area, 1.0, {-50, 1039}, {0, 878, 300, 162}},
      {area, 1.25, {0, 0}, {0, 0, 375, 202}},
      {{0, 0, 200, 100}, 1.0, {50, 50}, {0, 0, 200, 100}},
      {{0, 0, 0, 0}, 1.0, {50, 50}, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_search_menu(c.area, c.scale, c.point), c.expected) << c.point.x << "," << c.point.y;
  }
}

}  // namespace
}  // namespace native_runtime::file_search
