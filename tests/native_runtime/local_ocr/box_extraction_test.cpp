/*
 * Paints small probability maps by hand and checks which text boxes come out of them, with what
 * corners and scores, and which maps are refused. Most tests fill rectangles of a Map and hand its
 * values to the extraction through boxes(); the errors and limits are read from the result. The
 * last test goes one step lower and traces region borders on plain 0/1 masks, which explains the
 * point counts the box tests rely on.
 */
#include "native_runtime/local_ocr/engine/box_extraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "native_runtime/local_ocr/engine/contours.h"

namespace {

namespace engine = native_runtime::local_ocr::engine;

// A probability map stored row by row, zero where nothing was painted. fill() does not check its
// rectangle, so the caller must keep it inside the map: one that is too wide would run on into the
// next row.
struct Map {
  std::uint32_t width, height;
  std::vector<float> values;
  Map(std::uint32_t w, std::uint32_t h) : width(w), height(h), values(std::size_t(w) * h, 0.0f) {}
  void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, float p) {
    for (std::uint32_t y = y0; y < y0 + h; ++y) {
      for (std::uint32_t x = x0; x < x0 + w; ++x) values[std::size_t(y) * width + x] = p;
    }
  }
  // A tile size of 0 stands for the map's own size, which leaves the boxes unscaled.
  base::Result<std::vector<engine::OcrBox>> boxes(std::uint32_t tile_w = 0, std::uint32_t tile_h = 0) const {
    return engine::extract_text_boxes(values, width, height, tile_w ? tile_w : width, tile_h ? tile_h : height);
  }
};

void expect_point(const engine::OcrPoint& p, float x, float y) {
  EXPECT_NEAR(p.x, x, 1e-4);
  EXPECT_NEAR(p.y, y, 1e-4);
}

TEST(ExtractBoxes, AnUprightBlockIsWidenedByItsAreaOverItsPerimeter) {
  Map map(100, 40);
  map.fill(10, 10, 40, 10, 1.0f);
  auto boxes = map.boxes();
  ASSERT_TRUE(boxes) << boxes.error();
  ASSERT_EQ(boxes->size(), 1u);
  // The border's centres span 39 × 9; d = 39 × 9 × 1.5 ÷ (2 × 48).
  const float d = 39.0f * 9.0f * 1.5f / 96.0f;
  // Here d is 526.5 ÷ 96, about 5.48, so the box runs from (4.52, 4.52) to (54.48, 24.48). The
  // corners come as top left, top right, bottom right, bottom left.
  const auto& p = (*boxes)[0].points;
  expect_point(p[0], 10 - d, 10 - d);
  expect_point(p[1], 49 + d, 10 - d);
  expect_point(p[2], 49 + d, 19 + d);
  expect_point(p[3], 10 - d, 19 + d);
  EXPECT_FLOAT_EQ((*boxes)[0].score, 1.0f);

  // Scaled to a tile twice the map's size, and clamped inside it.
  auto scaled = map.boxes(200, 80);
  ASSERT_TRUE(scaled);
  expect_point((*scaled)[0].points[0], 2 * (10 - d), 2 * (10 - d));
  expect_point((*scaled)[0].points[2], 2 * (49 + d), 2 * (19 + d));
  // The block touches the map's corner and would be widened by 29 × 7 × 1.5 ÷ 72, about 4.23. Its
  // first corner would then lie at (-4.23, -4.23), so only clamping gives (0, 0).
  Map edge(60, 20);
  edge.fill(0, 0, 30, 8, 1.0f);
  auto clamped = edge.boxes();
  ASSERT_TRUE(clamped);
  expect_point((*clamped)[0].points[0], 0, 0);
}

TEST(ExtractBoxes, ARotatedBlockComesOutTopLeftFirstAndClockwise) {
  Map map(200, 160);
  const double angle = 30 * std::acos(-1.0) / 180;
  const double cx = 100, cy = 80, half_w = 40, half_h = 10;
  for (std::uint32_t y = 0; y < map.height; ++y) {
    for (std::uint32_t x = 0; x < map.width; ++x) {
      const double dx = x - cx, dy = y - cy;
      // Turns the pixel back by the angle, so that u runs along the block and v across it; a plain
      // test against the half sizes then paints an 80 × 20 block.
      const double u = dx * std::cos(angle) + dy * std::sin(angle);
      const double v = -dx * std::sin(angle) + dy * std::cos(angle);
      if (std::abs(u) <= half_w && std::abs(v) <= half_h) map.values[y * map.width + x] = 0.9f;
    }
  }
  auto boxes = map.boxes();
  ASSERT_TRUE(boxes) << boxes.error();
  ASSERT_EQ(boxes->size(), 1u);
  const auto& p = (*boxes)[0].points;
  // The first corner is the one with the smallest x + y, not the leftmost. Measured from the
  // centre, the block's corners at (-29.6, -28.7) and (-39.6, -11.3) have sums of about -58.3 and
  // -51.0, so the first wins although the second lies further left.
  for (int i = 1; i < 4; ++i) EXPECT_LT(p[0].x + p[0].y, p[i].x + p[i].y);
  // Clockwise on screen (y down): a positive shoelace sum.
  double twice_area = 0;
  for (int i = 0; i < 4; ++i) twice_area += p[i].x * p[(i + 1) % 4].y - p[(i + 1) % 4].x * p[i].y;
  EXPECT_GT(twice_area, 0);
  // The top edge runs at 30° down to the right and is the long one.
  EXPECT_NEAR(std::atan2(p[1].y - p[0].y, p[1].x - p[0].x) * 180 / std::acos(-1.0), 30, 3);
  EXPECT_GT(std::hypot(p[1].x - p[0].x, p[1].y - p[0].y), std::hypot(p[2].x - p[1].x, p[2].y - p[1].y));
  EXPECT_NEAR((*boxes)[0].score, 0.9f, 0.05f);
}

TEST(ExtractBoxes, WeakSmallAndBrokenRegions) {
  Map weak(60, 30);
  weak.fill(5, 5, 40, 10, 0.31f);  // over the threshold, under the mean score
  EXPECT_EQ(weak.boxes()->size(), 0u);

  Map blob(20, 20);
  blob.fill(5, 5, 3, 1, 1.0f);
  EXPECT_EQ(blob.boxes()->size(), 0u);
  Map corner(20, 20);
  corner.fill(5, 5, 2, 1, 1.0f);
  corner.fill(5, 6, 1, 1, 1.0f);
  EXPECT_EQ(corner.boxes()->size(), 0u);

  // The bad value sits inside the block, at column 20 of row 10. One such value refuses the whole
  // map; the box around it is not merely dropped or scored without it.
  Map with_nan(60, 30);
  with_nan.fill(5, 5, 40, 10, 1.0f);
  with_nan.values[10 * 60 + 20] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(with_nan.boxes().error(), "ocr:model-output");

  Map with_infinity(60, 30);
  with_infinity.fill(5, 5, 40, 10, 1.0f);
  with_infinity.values[10 * 60 + 20] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(with_infinity.boxes().error(), "ocr:model-output");
}

TEST(ExtractBoxes, MapSizes) {
  const std::vector<float> wide(2049, 0.0f);
  EXPECT_EQ(engine::extract_text_boxes(wide, 2049, 1, 100, 100).error(), "ocr:model-shape");
  const std::vector<float> tall(2049, 0.0f);
  EXPECT_EQ(engine::extract_text_boxes(tall, 1, 2049, 100, 100).error(), "ocr:model-shape");
  const std::vector<float> short_of_one(99, 0.0f);
  EXPECT_EQ(engine::extract_text_boxes(short_of_one, 10, 10, 100, 100).error(), "ocr:model-shape");
  EXPECT_EQ(engine::extract_text_boxes({}, 0, 0, 100, 100).error(), "ocr:model-shape");
  // 2048 is the longest side allowed, and 2049 above is refused in either direction. An all-zero
  // map is a success with nothing found, not an error.
  const std::vector<float> largest(2048 * 2048, 0.0f);
  EXPECT_TRUE(engine::extract_text_boxes(largest, 2048, 2048, 100, 100));
}

// `count` separate 2 × 2 dots (four border points each, too small for a box).
Map dots(std::size_t count) {
  Map map(2048, 48);
  std::size_t placed = 0;
  // A step of 3 leaves one empty pixel between dots, so no two touch even at a corner. The map
  // holds 16 rows of 683, 10928 in all, which is enough for the 10001 asked for below.
  for (std::uint32_t y = 0; y + 2 <= map.height && placed < count; y += 3) {
    for (std::uint32_t x = 0; x + 2 <= map.width && placed < count; x += 3, ++placed) map.fill(x, y, 2, 2, 1.0f);
  }
  EXPECT_EQ(placed, count);
  return map;
}

// Regions count towards the limit even when they are too small to become boxes: 10000 dots pass
// and give no box, and one more dot is an error.
TEST(ExtractBoxes, MoreThanTenThousandRegionsIsTooComplex) {
  EXPECT_EQ(dots(10001).boxes().error(), "ocr:too-complex");
  auto ten_thousand = dots(10000).boxes();
  ASSERT_TRUE(ten_thousand) << ten_thousand.error();
  EXPECT_EQ(ten_thousand->size(), 0u);
}

TEST(ExtractBoxes, AtMostAThousandBoxesPerMap) {
  // Four rows of 410 blocks make 1640 regions. Unlike too many regions, too many boxes are no
  // error here: the list simply ends at 1000.
  Map map(2048, 20);
  for (std::uint32_t y = 0; y + 3 <= map.height; y += 5) {
    for (std::uint32_t x = 0; x + 3 <= map.width; x += 5) map.fill(x, y, 3, 3, 1.0f);
  }
  auto boxes = map.boxes();
  ASSERT_TRUE(boxes) << boxes.error();
  EXPECT_EQ(boxes->size(), 1000u);
}

// Parallel diagonal bands 5 pixels thick, `step` apart, for offsets -reach..reach.
Map diagonal_bands(int reach, int step) {
  Map map(200, 200);
  // Each band fills 5 of every 9 rows in a column, so 4 empty rows keep neighbours apart. Reach
  // 150 gives 34 bands, reach 18 gives 5.
  for (int k = -reach; k <= reach; k += step) {
    for (int x = 0; x < 200; ++x) {
      for (int t = 0; t < 5; ++t) {
        const int y = x + k + t;
        if (y >= 0 && y < 200) map.values[std::size_t(y) * 200 + x] = 1.0f;
      }
    }
  }
  return map;
}

TEST(ExtractBoxes, TheScoringVisitBudgetIsTwelvePixelsPerMapPixel) {
  // Each band's bounding rectangle covers most of the map.
  EXPECT_EQ(diagonal_bands(150, 9).boxes().error(), "ocr:too-complex");
  // The budget is 12 × 40000 = 480000 visits. Five bands can cost at most 5 × 40000 = 200000,
  // while the rectangles of the 34 bands above add up to roughly 600000.
  auto few = diagonal_bands(18, 9).boxes();
  ASSERT_TRUE(few) << few.error();
  EXPECT_EQ(few->size(), 5u);
}

TEST(BorderFollowing, OuterBordersAreWalkedPixelByPixel) {
  // A 2 × 2 square: four points; a line of three: there and back, four.
  std::vector<std::uint8_t> mask(5 * 4, 0);
  mask[1 * 5 + 1] = mask[1 * 5 + 2] = mask[2 * 5 + 1] = mask[2 * 5 + 2] = 1;
  auto square = engine::trace_outer_borders(mask, 5, 4, 1, 10);
  ASSERT_TRUE(square);
  ASSERT_EQ(square->size(), 1u);
  EXPECT_EQ((*square)[0].size(), 4u);
  EXPECT_EQ((*square)[0][0], (engine::GridPoint{1, 1}));

  std::vector<std::uint8_t> line(5 * 3, 0);
  line[5 + 1] = line[5 + 2] = line[5 + 3] = 1;
  EXPECT_EQ((*engine::trace_outer_borders(line, 5, 3, 1, 10))[0].size(), 4u);

  // A ring: the hole's border is walked but not returned.
  std::vector<std::uint8_t> ring(7 * 7, 0);
  // A 5 × 5 block with its middle pixel missing. The outer border has 4 × 4 = 16 points, the same
  // as without the hole.
  for (int y = 1; y < 6; ++y) {
    for (int x = 1; x < 6; ++x) ring[y * 7 + x] = (x == 3 && y == 3) ? 0 : 1;
  }
  auto rings = engine::trace_outer_borders(ring, 7, 7, 1, 10);
  ASSERT_TRUE(rings);
  ASSERT_EQ(rings->size(), 1u);
  EXPECT_EQ((*rings)[0].size(), 16u);

  // Two regions, in raster order of their first pixel; a lone pixel has one point.
  std::vector<std::uint8_t> two(6 * 3, 0);
  two[0 * 6 + 4] = 1;
  two[1 * 6 + 0] = two[1 * 6 + 1] = 1;
  auto both = engine::trace_outer_borders(two, 6, 3, 1, 10);
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0], (engine::Contour{{4, 0}}));
  EXPECT_EQ((*both)[1].size(), 2u);
  // The fourth argument is the fewest points a border needs to be returned, the fifth the most
  // borders allowed. Two borders against a limit of one fail; on the next line a minimum of four
  // drops both before they count.
  EXPECT_FALSE(engine::trace_outer_borders(two, 6, 3, 1, 1));
  EXPECT_EQ(engine::trace_outer_borders(two, 6, 3, 4, 1)->size(), 0u);
}

}  // namespace
