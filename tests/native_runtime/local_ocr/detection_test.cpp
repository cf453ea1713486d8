/*
 * Runs the whole text detection, from an image through overlapping tiles to the final boxes. Pages
 * painted with dark bars go through a tiny model, which makes the expected boxes easy to work out;
 * rendered text goes through the real model and is compared with the measured ink. Much of it
 * concerns the seams between tiles, where a line must be neither lost nor found twice. The cancel
 * flag and clock reach the detection through a deadline built for each run, and two callbacks
 * reveal when each tile starts and when each box becomes final.
 */
#include "native_runtime/local_ocr/engine/detection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "native_runtime/local_ocr/engine/prepared_image.h"
#include "native_runtime/local_ocr/ocr_fixtures.h"
#include "support/fake_env.h"
#include "support/temp_home.h"

namespace {

namespace engine = native_runtime::local_ocr::engine;
namespace fs = std::filesystem;
using image_codec::DecodedImage;

DecodedImage white(std::uint32_t w, std::uint32_t h) {
  DecodedImage image = image_codec::make_image(w, h, image_codec::ColorType::Rgb, 8);
  std::fill(image.pixels.begin(), image.pixels.end(), 255);
  return image;
}

// Blackens w × h pixels at three bytes each. The last column painted is x0 + w - 1, which is why a
// bar at 40 with width 300 is checked against 339 below. The rectangle must lie inside the image,
// as nothing is clipped.
void paint(DecodedImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
  for (std::uint32_t y = y0; y < y0 + h; ++y) std::fill_n(&image.pixels[(std::size_t(y) * image.width + x0) * 3], w * 3, 0);
}

using Extent = engine::OcrBounds;

Extent extent(const engine::OcrBox& box) { return engine::bounds_of(box.points); }

class TinyDetector : public ::testing::Test {
 protected:
  base::Result<std::vector<engine::OcrBox>> detect(const DecodedImage& image, const fs::path& folder = ocr_test::kTinyModels) {
    // A fresh deadline for each call starts its time at the fake clock's present reading. A test
    // about the time limit therefore has to build its own before it advances the clock.
    const engine::OcrDeadline deadline(cancel_, env_);
    return engine::detect_text_boxes(ocr_test::engine_of(folder), image, deadline);
  }

  std::atomic<bool> cancel_{false};
  test_support::FakeEnv env_;
  test_support::TempDir dir_{"ocr-detect"};
};

TEST_F(TinyDetector, OneBoxPerDarkBar) {
  DecodedImage page = white(400, 200);
  paint(page, 40, 30, 300, 20);
  paint(page, 40, 120, 150, 24);
  auto boxes = detect(page);
  ASSERT_TRUE(boxes) << boxes.error();
  ASSERT_EQ(boxes->size(), 2u);
  // The larger region first; each box holds its bar with a few pixels to spare.
  const Extent first = extent((*boxes)[0]);
  EXPECT_LE(first.min_x, 40);
  EXPECT_GE(first.max_x, 339);
  EXPECT_LE(first.min_y, 30);
  EXPECT_GE(first.max_y, 49);
  // The checks above prove the bar is covered; these two keep the box tight, with less than 15
  // pixels to spare on the left and less than 16 below.
  EXPECT_GT(first.min_x, 25);
  EXPECT_LT(first.max_y, 65);
  const Extent second = extent((*boxes)[1]);
  EXPECT_LE(second.min_y, 120);
  EXPECT_GE(second.max_y, 143);
  EXPECT_GE((*boxes)[0].score, 0.5f);
}

TEST_F(TinyDetector, BrokenDetectors) {
  DecodedImage page = white(200, 100);
  paint(page, 20, 20, 100, 20);
  // Each model gets a folder of its own in the temp directory, so no case can pick up the detector
  // of another.
  EXPECT_EQ(detect(page, ocr_test::tiny_models_with_detector(dir_.path() / "3d", "det-3d.onnx")).error(),
            "ocr:model-shape");
  EXPECT_EQ(detect(page, ocr_test::tiny_models_with_detector(dir_.path() / "none", "det-no-input.onnx")).error(),
            "ocr:model-shape");
  EXPECT_EQ(detect(page, ocr_test::tiny_models_with_detector(dir_.path() / "int64", "det-int64.onnx")).error(),
            "ocr:model-output");
}

TEST_F(TinyDetector, ACancelIsSeenBeforeTheFirstTile) {
  cancel_ = true;
  // A detector that would fail shows that no tile ran.
  EXPECT_EQ(detect(white(200, 100), ocr_test::tiny_models_with_detector(dir_.path() / "none", "det-no-input.onnx"))
                .error(),
            "ocr:cancelled");
}

TEST_F(TinyDetector, TheTimeLimitEndsTheDetection) {
  const engine::OcrDeadline deadline(cancel_, env_);
  // One millisecond past the limit. The deadline above was built first, so the whole advance
  // counts against it.
  env_.clock().advance(std::chrono::milliseconds(120'001));
  EXPECT_EQ(engine::detect_text_boxes(ocr_test::engine_of(ocr_test::kTinyModels), white(100, 100), deadline).error(),
            "ocr:timeout");
}

TEST_F(TinyDetector, AShortWordInTheOverlapOfTwoTilesIsFoundOnce) {
  DecodedImage strip = white(4000, 300);
  // Tile 0 ends at column 2000 and tile 1 starts at 1820. The word fills columns 1850 to 1949, so
  // both tiles see it whole and would report it twice if their boxes were simply put together.
  paint(strip, 1850, 140, 100, 24);
  auto boxes = detect(strip);
  ASSERT_TRUE(boxes) << boxes.error();
  ASSERT_EQ(boxes->size(), 1u);
  const Extent e = extent((*boxes)[0]);
  EXPECT_LE(e.min_x, 1850);
  EXPECT_GE(e.max_x, 1949);
}

TEST_F(TinyDetector, ALineAcrossASeamIsJoinedNotLost) {
  DecodedImage strip = white(4000, 300);
  // Neither of the first two tiles holds this bar whole: tile 0 has its left part up to column
  // 1999, tile 1 the rest from 1820 on. The second bar is a different case, as tile 1 holds all of
  // it and tile 2 sees only the tail from 3640.
  paint(strip, 1500, 140, 1000, 24);  // across the seams at 1820 and 2000
  paint(strip, 3000, 60, 800, 24);    // across the seam at 3640
  auto boxes = detect(strip);
  ASSERT_TRUE(boxes) << boxes.error();
  ASSERT_EQ(boxes->size(), 2u);
  const Extent first = extent((*boxes)[0]);
  EXPECT_LE(first.min_x, 1500);
  EXPECT_GE(first.max_x, 2499);
  EXPECT_LE(first.min_y, 140);
  EXPECT_GE(first.max_y, 163);
  // Joining may widen a box along the line but must not swell it: at most 20 pixels may be added
  // above and below the 24 of the bar.
  EXPECT_LT(first.max_y - first.min_y, 24 + 2 * 20);
  const Extent second = extent((*boxes)[1]);
  EXPECT_LE(second.min_x, 3000);
  EXPECT_GE(second.max_x, 3799);
}

TEST_F(TinyDetector, DownTallImagesABoxAtASeamIsLeftToTheTileThatHoldsItWhole) {
  // Lines are far thinner than the 180-pixel overlap: one that crosses the
  // first tile's lower seam lies whole inside the second tile.
  DecodedImage column = white(300, 4000);
  paint(column, 40, 1900, 200, 30);  // inside the overlap: seen by both tiles, kept once
  // Tile 0 sees only rows 1985 to 1999 of this bar, while tile 1, which starts at row 1820, sees
  // all 30.
  paint(column, 40, 1985, 200, 30);  // across the first tile's seam
  auto boxes = detect(column);
  ASSERT_TRUE(boxes) << boxes.error();
  ASSERT_EQ(boxes->size(), 2u);
  std::vector<Extent> found = {extent((*boxes)[0]), extent((*boxes)[1])};
  // Sorted from top to bottom, since the order of the boxes is not what this test is about.
  std::sort(found.begin(), found.end(), [](const Extent& a, const Extent& b) { return a.min_y < b.min_y; });
  EXPECT_LE(found[0].min_y, 1900);
  EXPECT_GE(found[0].max_y, 1929);
  EXPECT_LE(found[1].min_y, 1985);
  EXPECT_GE(found[1].max_y, 2014);
  // A height under 80 shows that the cut piece from tile 0 did not stretch the box, nor the bar
  // above it.
  EXPECT_LT(found[1].max_y - found[1].min_y, 30 + 2 * 25);
}

// What detection tells as it goes: "tile N" as tile N's detector input is
// made, "box I" as box I is settled.
struct Told {
  // Tiles and boxes share one list, so that their order relative to each other can be checked
  // afterwards.
  std::vector<std::string> events;
  std::map<std::size_t, engine::OcrBox> boxes;
};

base::Result<std::vector<engine::OcrBox>> detect_telling(const DecodedImage& image, Told& told,
                                                          const std::atomic<bool>& cancel, const os::Env& env) {
  const engine::OcrDeadline deadline(cancel, env);
  return engine::detect_text_boxes(
      ocr_test::engine_of(ocr_test::kTinyModels), image, deadline,
      [&](engine::OcrModel, std::size_t tile, std::span<const std::int64_t>, std::span<const float>) {
        told.events.push_back("tile " + std::to_string(tile));
      },
      [&](std::size_t index, const engine::OcrBox& box) {
        // The index is the box's place in the final result. A second call for the same index would
        // mean that a box already called settled had changed.
        EXPECT_FALSE(told.boxes.contains(index)) << "box " << index << " told twice";
        told.boxes[index] = box;
        told.events.push_back("box " + std::to_string(index));
      });
}

// An event that was never told gets the size of the list, a place after every real event. Check
// that all boxes were told before comparing positions.
std::size_t position(const Told& told, const std::string& event) {
  return std::find(told.events.begin(), told.events.end(), event) - told.events.begin();
}

// Equal sizes together with a lookup of every index prove that exactly the indexes 0 to n - 1 were
// told. Corners and scores are compared without tolerance, because a settled box must be the very
// one returned.
void expect_all_told(const Told& told, const std::vector<engine::OcrBox>& boxes) {
  ASSERT_EQ(told.boxes.size(), boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(told.boxes.at(i).points, boxes[i].points) << "box " << i;
    EXPECT_EQ(told.boxes.at(i).score, boxes[i].score) << "box " << i;
  }
}

TEST_F(TinyDetector, DownATallImageEachTilesBoxesAreSettledBeforeTheNextTile) {
  DecodedImage column = white(300, 4000);
  paint(column, 40, 300, 200, 30);   // tile 0
  paint(column, 40, 2600, 200, 30);  // tile 1
  paint(column, 40, 3900, 200, 30);  // tile 2
  Told told;
  auto boxes = detect_telling(column, told, cancel_, env_);
  ASSERT_TRUE(boxes) << boxes.error();
  ASSERT_EQ(boxes->size(), 3u);
  expect_all_told(told, *boxes);
  // Down a tall image nothing is joined across a seam, so a tile's boxes need not wait for the
  // next tile. The wide image in the next test has to hold them back.
  EXPECT_LT(position(told, "box 0"), position(told, "tile 1"));
  EXPECT_LT(position(told, "box 1"), position(told, "tile 2"));
  EXPECT_GT(position(told, "box 1"), position(told, "tile 1"));
}

TEST_F(TinyDetector, AcrossAWideImageABoxIsSettledOnlyOnceTheNextTileCannotJoinIt) {
  DecodedImage strip = white(4000, 300);
  paint(strip, 200, 60, 400, 24);    // tile 0 alone
  paint(strip, 1500, 140, 1000, 24);  // tiles 0 and 1, joined in tile 1
  Told told;
  auto boxes = detect_telling(strip, told, cancel_, env_);
  ASSERT_TRUE(boxes) << boxes.error();
  ASSERT_EQ(boxes->size(), 2u);
  expect_all_told(told, *boxes);
  // Finds the long line by its right edge: it ends near column 2499, the short bar near 599. The
  // other box then has index 1 - joined.
  std::size_t joined = engine::bounds_of((*boxes)[0].points).max_x > 2000 ? 0 : 1;
  // Both pieces of the long line lie in one box, told after the tile that joined them.
  EXPECT_GE(engine::bounds_of((*boxes)[joined].points).max_x, 2499);
  EXPECT_LE(engine::bounds_of((*boxes)[joined].points).min_x, 1500);
  EXPECT_GT(position(told, "box " + std::to_string(joined)), position(told, "tile 2"));
  // The short bar is held back while tile 1 could still extend it, then told before tile 2. The
  // long line, last extended in tile 1, waits for tile 2 in the same way.
  EXPECT_LT(position(told, "box " + std::to_string(1 - joined)), position(told, "tile 2"));
  EXPECT_GT(position(told, "box " + std::to_string(1 - joined)), position(told, "tile 1"));
}

TEST_F(TinyDetector, MoreThanAThousandBoxesIsTooComplex) {
  DecodedImage strip = white(4000, 300);
  // 18 rows of 249 squares, 4482 in all. A single map would stop at 1000 boxes without complaint,
  // but the detection as a whole reports an error.
  for (std::uint32_t y = 10; y + 10 < 300; y += 16) {
    for (std::uint32_t x = 10; x + 10 < 4000; x += 16) paint(strip, x, y, 8, 8);
  }
  EXPECT_EQ(detect(strip).error(), "ocr:too-complex");
}

// The real detector of the package on rendered pages.
class RealDetector : public ::testing::Test {
 protected:
  // Unlike the tiny fixture, this one prepares the image from the file's bytes first and runs on
  // the system clock, so the 120 seconds are real time here.
  base::Result<std::vector<engine::OcrBox>> detect_file(const fs::path& file) {
    auto prepared = engine::prepare_ocr_image(ocr_test::file_bytes(file));
    EXPECT_TRUE(prepared) << prepared.error();
    const engine::OcrDeadline deadline(cancel_, ocr_test::system_env());
    return engine::detect_text_boxes(ocr_test::engine_of(ocr_test::kPackage), *prepared, deadline);
  }

  std::atomic<bool> cancel_{false};
  test_support::TempDir dir_{"ocr-real"};
};

TEST_F(RealDetector, FiveLinesGiveBoxesThatCoverEachLineAlone) {
  constexpr float kInside = 6;
  const auto lines = ocr_test::five_lines(36, 60, 110, 120);
  const fs::path page = dir_.path() / "page.png";
  ocr_test::render_page(page, 1280, 720, lines);
  std::vector<ocr_test::InkBounds> ink;
  // Each line is drawn alone on a page of the same size, which gives its ink in page coordinates.
  // The file is overwritten each time, as only the bounds are needed.
  for (const auto& line : lines) ink.push_back(ocr_test::ink_bounds(dir_.path() / "line.png", 1280, 720, line));

  auto boxes = detect_file(page);
  ASSERT_TRUE(boxes) << boxes.error();
  EXPECT_GE(boxes->size(), 5u);
  EXPECT_LE(boxes->size(), 7u);
  // Starts with the limits the wrong way round, so the first box replaces them all. A line that no
  // box touches keeps them and fails the checks below.
  std::vector<Extent> covered(lines.size(), Extent{1e9f, 1e9f, -1e9f, -1e9f});
  for (const auto& box : *boxes) {
    const Extent e = extent(box);
    int touched = -1;
    for (std::size_t i = 0; i < ink.size(); ++i) {
      // Only the vertical ranges are compared. A line may come back in several pieces side by
      // side, which is why up to seven boxes are accepted and merged per line.
      if (e.max_y < ink[i].min_y || e.min_y > ink[i].max_y) continue;
      EXPECT_EQ(touched, -1) << "a box reaches into lines " << touched << " and " << i;
      touched = static_cast<int>(i);
    }
    ASSERT_NE(touched, -1) << "a box on no line";
    Extent& c = covered[touched];
    c = {std::min(c.min_x, e.min_x), std::min(c.min_y, e.min_y), std::max(c.max_x, e.max_x), std::max(c.max_y, e.max_y)};
  }
  for (std::size_t i = 0; i < ink.size(); ++i) {
    const Extent& c = covered[i];
    const auto& b = ink[i];
    SCOPED_TRACE("line " + std::to_string(i) + ": " + lines[i].text);
    // The detector's boxes sit on the strokes: a few pixels of the outermost
    // ones may fall outside (4.4 at most on this page).
    EXPECT_LE(c.min_x, b.min_x + kInside);
    EXPECT_LE(c.min_y, b.min_y + kInside);
    EXPECT_GE(c.max_x, b.max_x - kInside);
    EXPECT_GE(c.max_y, b.max_y - kInside);
    // The four checks above limit how much ink may be missed; these four limit the overshoot, to
    // 12 pixels on each side.
    EXPECT_LE(b.min_x - c.min_x, 12);
    EXPECT_LE(b.min_y - c.min_y, 12);
    EXPECT_LE(c.max_x - b.max_x, 12);
    EXPECT_LE(c.max_y - b.max_y, 12);
  }

  // White on black: the page is inverted first, so the same boxes come back.
  const fs::path negated = dir_.path() / "negated.png";
  ocr_test::render_page(negated, 1280, 720, lines, true);
  auto inverted = detect_file(negated);
  ASSERT_TRUE(inverted) << inverted.error();
  ASSERT_EQ(inverted->size(), boxes->size());
  // Boxes are compared index by index, so the inverted page must also give them in the same order.
  for (std::size_t i = 0; i < boxes->size(); ++i) {
    for (int p = 0; p < 4; ++p) {
      EXPECT_NEAR((*inverted)[i].points[p].x, (*boxes)[i].points[p].x, 2);
      EXPECT_NEAR((*inverted)[i].points[p].y, (*boxes)[i].points[p].y, 2);
    }
  }
}

TEST_F(RealDetector, AWordInTheOverlapOfTwoTilesIsFoundOnce) {
  const ocr_test::TextLine word{"OCR", ocr_test::kLatinFont, 48, 1845, 170};
  const auto ink = ocr_test::ink_bounds(dir_.path() / "line.png", 4000, 300, word);
  // Makes sure the rendered word really lies in the overlap, columns 1820 to 1999. With another
  // font size or position the test could pass without two tiles ever seeing the word.
  ASSERT_GE(ink.min_x, 1840);
  ASSERT_LE(ink.max_x, 1960);
  const fs::path strip = dir_.path() / "strip.png";
  ocr_test::render_page(strip, 4000, 300, {word});
  auto boxes = detect_file(strip);
  ASSERT_TRUE(boxes) << boxes.error();
  ASSERT_EQ(boxes->size(), 1u);
  const Extent e = extent((*boxes)[0]);
  EXPECT_LE(e.min_x, ink.min_x);
  EXPECT_GE(e.max_x, ink.max_x);
}

TEST_F(RealDetector, ALongLineAcrossTheSeamsKeepsAllItsText) {
  const ocr_test::TextLine banner{"人工智能正在改变我们的生活方式和工作方法今天天气很好我们去公园散步请在下午三点之前提交报告",
                                  ocr_test::kChineseFont, 48, 600, 170};
  const auto ink = ocr_test::ink_bounds(dir_.path() / "line.png", 4000, 300, banner);
  // The banner has to start before the overlap and end after it, or no join would be needed.
  ASSERT_LT(ink.min_x, 1820);
  ASSERT_GT(ink.max_x, 2000);
  const fs::path strip = dir_.path() / "banner.png";
  ocr_test::render_page(strip, 4000, 300, {banner});
  auto boxes = detect_file(strip);
  ASSERT_TRUE(boxes) << boxes.error();
  ASSERT_FALSE(boxes->empty());
  // One box, and every inked column lies in it.
  EXPECT_EQ(boxes->size(), 1u);
  // One flag per page column, set when some box covers it, so that a gap anywhere along the line
  // shows up by its column number.
  std::vector<bool> column(4000, false);
  for (const auto& box : *boxes) {
    const Extent e = extent(box);
    // Every box must reach across the middle of the ink, or a box above or below the text could
    // count as covering it.
    EXPECT_LT(e.min_y, (ink.min_y + ink.max_y) / 2);
    EXPECT_GT(e.max_y, (ink.min_y + ink.max_y) / 2);
    // Rounds inwards, so a column counts only if it lies within the box: 612.3 to 3100.8 marks 613
    // to 3100. The clamp keeps the index inside the 4000 flags.
    for (int x = std::max(0, int(std::ceil(e.min_x))); x <= std::min(3999, int(e.max_x)); ++x) column[x] = true;
  }
  // The detector's boxes sit a few pixels inside the outermost strokes.
  for (int x = ink.min_x + 8; x <= ink.max_x - 8; ++x) ASSERT_TRUE(column[x]) << "column " << x << " lost";
}

}  // namespace
