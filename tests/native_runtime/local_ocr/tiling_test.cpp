#include <gtest/gtest.h>

#include <cmath>

#include "native_runtime/local_ocr/engine/detection.h"
#include "native_runtime/local_ocr/engine/min_area_rect.h"

namespace {

namespace engine = native_runtime::local_ocr::engine;
using engine::OcrTile;

TEST(DetectorInput, TwiceSmallTilesAtMost1280OnTheLongSideInStepsOf32) {
  struct Case {
    std::uint32_t w, h, in_w, in_h;
  };
  const Case cases[] = {
      {100, 40, 192, 96},      // s = 2: round(6.25) = 6, round(2.5) = 3
      {3000, 3000, 1280, 1280},
      {640, 360, 1280, 736},   // s = 2, capped by 1280 ÷ 640: round(22.5) = 23
      {1280, 720, 1280, 736},
      {799, 10, 1280, 32},     // s = 1280 ÷ 799; the short side at least 32
      {800, 600, 800, 608},    // s = 1 from 800 on
      {2000, 300, 1280, 192},
      {5, 5, 32, 32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine::detector_input_size(c.w, c.h), (engine::DetectorSize{c.in_w, c.in_h})) << c.w << "x" << c.h;
  }
}

TEST(Tiling, VeryWideAndVeryTallImagesAreCutInto2000PixelTiles) {
  EXPECT_EQ(engine::ocr_tiles(4000, 300),
            (std::vector<OcrTile>{{0, 0, 2000, 300}, {1820, 0, 2000, 300}, {3640, 0, 360, 300}}));
  EXPECT_EQ(engine::ocr_tiles(300, 4000),
            (std::vector<OcrTile>{{0, 0, 300, 2000}, {0, 1820, 300, 2000}, {0, 3640, 300, 360}}));
  EXPECT_EQ(engine::ocr_tiling(4000, 300), engine::Tiling::Across);
  EXPECT_EQ(engine::ocr_tiling(300, 4000), engine::Tiling::Down);
  // Not wide or tall enough: one tile.
  EXPECT_EQ(engine::ocr_tiles(3200, 300), (std::vector<OcrTile>{{0, 0, 3200, 300}}));
  EXPECT_EQ(engine::ocr_tiles(4000, 1000), (std::vector<OcrTile>{{0, 0, 4000, 1000}}));
  EXPECT_EQ(engine::ocr_tiles(800, 2400), (std::vector<OcrTile>{{0, 0, 800, 2400}}));
  EXPECT_EQ(engine::ocr_tiles(801, 2401), (std::vector<OcrTile>{{0, 0, 801, 2401}}));
  EXPECT_EQ(engine::ocr_tiles(800, 2401), (std::vector<OcrTile>{{0, 0, 800, 2000}, {0, 1820, 800, 581}}));
  // 3820 + 180: the second tile reaches the end.
  EXPECT_EQ(engine::ocr_tiles(3820, 100), (std::vector<OcrTile>{{0, 0, 2000, 100}, {1820, 0, 2000, 100}}));
}

TEST(Corners, OrderedFromTheTopLeftClockwise) {
  using engine::OcrPoint;
  const std::array<OcrPoint, 4> shuffled = {OcrPoint{10, 20}, OcrPoint{0, 0}, OcrPoint{0, 20}, OcrPoint{10, 0}};
  EXPECT_EQ(engine::order_corners(shuffled),
            (std::array<OcrPoint, 4>{OcrPoint{0, 0}, OcrPoint{10, 0}, OcrPoint{10, 20}, OcrPoint{0, 20}}));
  // A diamond: top and left tie on x + y; the first of them in angle order (the top) leads.
  const std::array<OcrPoint, 4> diamond = {OcrPoint{0, 5}, OcrPoint{5, 0}, OcrPoint{10, 5}, OcrPoint{5, 10}};
  EXPECT_EQ(engine::order_corners(diamond)[0], (OcrPoint{5, 0}));
}

TEST(Corners, TheSmallestRectangleHasWholePixelCorners) {
  using engine::GridPoint;
  // A slanted parallelogram of points: its smallest rectangle is rotated, the
  // corners rounded half away from zero.
  std::vector<GridPoint> points;
  for (int i = 0; i <= 20; ++i) points.push_back({i, i / 2});
  for (int i = 0; i <= 20; ++i) points.push_back({i, i / 2 + 4});
  const auto rect = engine::min_area_rect(std::span<const GridPoint>(points));
  for (const auto& p : rect) {
    EXPECT_EQ(p.x, std::round(p.x));
    EXPECT_EQ(p.y, std::round(p.y));
  }
  const std::vector<GridPoint> same = {{3, 3}, {3, 3}};
  EXPECT_EQ(engine::min_area_rect(std::span<const GridPoint>(same))[2], (engine::OcrPoint{3, 3}));
}

}  // namespace
