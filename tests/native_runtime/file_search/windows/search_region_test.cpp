/*
 * Checks the rounded window outlines and the curve of the bar's morph. An outline starts as a
 * region with corner axes, becomes a list of rectangles, and is measured again through their
 * extents. The bar's rectangle has to survive that whole trip unchanged, because it can be read
 * back from the outline.
 */
#include "native_runtime/file_search/windows/search_region.h"

#include <gtest/gtest.h>

#include <cmath>

#include "native_runtime/file_search/windows/bar_easing.h"

namespace native_runtime::file_search {
namespace {

TEST(SearchRegion, PlacedWindowAxesFollowScaleAndRadius) {
  const struct {
    double scale, radius;
    std::int32_t axes;
  } cases[] = {{1.5, 24, 76}, {1.5, 28, 88}, {1.0, 16, 36}, {1.0, 0, 4}, {std::nan(""), 24, 4}};
  for (const auto& c : cases) {
    const RoundRegion r = placed_window_region(500, 56, c.scale, c.radius);
    EXPECT_EQ(r, (RoundRegion{-2, -2, 503, 59, c.axes})) << c.scale << " " << c.radius;
  }
}

TEST(SearchRegion, ScanLinesCoverTheOutlineAndRoundTheCorners) {
  // The right and bottom edges are exclusive by one more pixel, so -2 to 503 gives a width of 504.
  // The third case has axes far larger than its 3 by 3 shape.
  const RoundRegion cases[] = {{-2, -2, 503, 59, 88}, {0, 0, 153, 53, 52}, {10, 20, 14, 24, 100}, {0, 0, 2, 2, 8}};
  for (const auto& region : cases) {
    const auto lines = region_scan_lines(region);
    ASSERT_FALSE(lines.empty());
    const auto box = region_extents(lines);
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, (Rect{region.x1, region.y1, static_cast<std::uint32_t>(region.x2 - region.x1 - 1),
                          static_cast<std::uint32_t>(region.y2 - region.y1 - 1)}));
    // Y-X banded: bands go down without overlapping.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].y, lines[i - 1].y + lines[i - 1].height);
  }
  // A pill: the first row is narrower than the middle one.
  const auto pill = region_scan_lines({0, 0, 201, 49, 48});
  EXPECT_GT(pill.front().x, 10);
  EXPECT_EQ(pill[pill.size() / 2].width, 200u);
  // No corner rounding leaves one rectangle.
  EXPECT_EQ(region_scan_lines({0, 0, 11, 11, 0}), (std::vector<Rect>{{0, 0, 10, 10}}));
  // The width is 6 - 5 - 1 = 0, so there is no rectangle at all.
  EXPECT_TRUE(region_scan_lines({5, 5, 6, 9, 4}).empty());
}

TEST(SearchRegion, BarRectangleReadsBackExactly) {
  const struct {
    Rect rect, origin;
  } cases[] = {{{1408, 972, 500, 56}, {1408, 972, 500, 56}},
               {{1760, 980, 148, 48}, {1408, 972, 500, 56}},
               {{-300, 20, 1, 1}, {-310, 0, 0, 0}},
               {{36, 52, 222, 72}, {36, 52, 0, 0}}};
  // The second case is a small bar inside a larger window, offset by 352 and 8. Only the origin's
  // x and y are needed to get back.
  for (const auto& c : cases) {
    const auto box = region_extents(region_scan_lines(bar_region(c.rect, c.origin)));
    ASSERT_TRUE(box);
    EXPECT_EQ(bar_rect_from_extents(c.origin.x, c.origin.y, *box), c.rect) << c.rect.x;
  }
}

TEST(BarMorph, ProgressFollowsTheCurve) {
  const std::pair<double, double> cases[] = {{0.05, 0.2363}, {0.25, 0.7916}, {0.5, 0.9554}, {0.75, 0.9934}};
  // The curve rises early: a quarter of the time covers about 79 percent of the way.
  for (const auto& [x, y] : cases) EXPECT_NEAR(bar_morph_progress(x), y, 0.00005) << x;
  EXPECT_NEAR(bar_morph_progress(0), 0, 0.001);
  EXPECT_NEAR(bar_morph_progress(1), 1, 0.001);
}

}  // namespace
}  // namespace native_runtime::file_search
