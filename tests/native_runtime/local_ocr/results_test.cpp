/*
 * Covers the steps after recognition: tokens and their box become a line with placed words, lines
 * are sorted into reading order and numbered, ruled lines are found in the pixels, and the result
 * is written as JSON. Each step is called by itself on hand-made input. Most calculated floats are
 * compared with a tolerance, but the JSON is compared as text, so key order and number format are
 * fixed by it too.
 */
#include "native_runtime/local_ocr/engine/results.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

namespace engine = native_runtime::local_ocr::engine;
using engine::CtcToken;
using engine::OcrBox;
using engine::OcrLine;
using engine::OcrPoint;

OcrBox box(float x, float y, float w, float h, float score) {
  OcrBox b;
  b.points = {OcrPoint{x, y}, OcrPoint{x + w, y}, OcrPoint{x + w, y + h}, OcrPoint{x, y + h}};
  b.score = score;
  return b;
}

TEST(BuildLine, TheConfidenceIsHeldToTheBoxScoreOr07) {
  const std::vector<CtcToken> perfect = {{"字", 0, 2, 1.0f}, {"体", 4, 6, 1.0f}};
  // The tokens average 1.0. The cap is the larger of the box score and 0.7, so a box at 0.6 gives
  // 0.7 and one at 0.9 gives 0.9.
  EXPECT_FLOAT_EQ(engine::build_ocr_line(perfect, box(0, 0, 100, 20, 0.6f), 40, 0.5f, 0)->confidence, 0.7f);
  EXPECT_FLOAT_EQ(engine::build_ocr_line(perfect, box(0, 0, 100, 20, 0.9f), 40, 0.5f, 0)->confidence, 0.9f);
  // The mean, (0.5 + 0.7) ÷ 2 = 0.6, is under the cap of 0.9 and stays as it is.
  const std::vector<CtcToken> weak = {{"a", 0, 1, 0.5f}, {"b", 1, 2, 0.7f}};
  EXPECT_FLOAT_EQ(engine::build_ocr_line(weak, box(0, 0, 100, 20, 0.9f), 40, 0.5f, 0)->confidence, 0.6f);
}

TEST(BuildLine, LinesUnder08AreCountedLow) {
  std::vector<OcrLine> lines(3);
  lines[0].confidence = 0.79f;
  lines[1].confidence = 0.8f;
  lines[2].confidence = 1.0f;
  EXPECT_EQ(engine::low_confidence_count(lines), 1u);
  // The limit itself is not low, but a value just under it is.
  lines[1].confidence = 0.7999999f;
  EXPECT_EQ(engine::low_confidence_count(lines), 2u);
}

TEST(BuildLine, WordsSpreadOverTheLineByTheirSteps) {
  // D = 40 × 0.5 = 20 steps lie on the crop.
  const std::vector<CtcToken> tokens = {{" ", 0, 1, 0.9f}, {"ab", 5, 10, 0.8f}, {"c", 19, 30, 0.7f}, {" ", 30, 31, 1.0f}};
  auto line = engine::build_ocr_line(tokens, box(10, 50, 200, 30, 0.95f), 40, 0.5f, 3);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->id, 3u);
  EXPECT_EQ(line->text, "abc");
  EXPECT_FLOAT_EQ(line->x, 10);
  EXPECT_FLOAT_EQ(line->y, 50);
  EXPECT_FLOAT_EQ(line->width, 200);
  EXPECT_FLOAT_EQ(line->height, 30);
  ASSERT_EQ(line->words.size(), 4u);  // the spaces too
  EXPECT_FLOAT_EQ(line->words[1].x, 10 + 0.25f * 200);
  EXPECT_FLOAT_EQ(line->words[1].width, 0.25f * 200);
  EXPECT_FLOAT_EQ(line->words[2].x, 10 + 0.95f * 200);
  EXPECT_FLOAT_EQ(line->words[2].width, 0.05f * 200);
  // Past the crop: s = 1, and the width no less than 0.1.
  EXPECT_FLOAT_EQ(line->words[3].x, 210);
  EXPECT_FLOAT_EQ(line->words[3].width, 0.1f);
  EXPECT_FLOAT_EQ(line->words[3].y, 50);
  EXPECT_FLOAT_EQ(line->words[3].height, 30);
  EXPECT_FLOAT_EQ(line->words[0].confidence, 0.9f);
}

TEST(BuildLine, NoLineForBlankTextOrADegenerateBox) {
  // U+3000, the ideographic space, counts as blank like the ASCII one.
  EXPECT_FALSE(engine::build_ocr_line({{" ", 0, 1, 0.9f}, {"\u3000", 1, 2, 0.9f}}, box(0, 0, 50, 20, 0.9f), 10, 1, 0));
  EXPECT_FALSE(engine::build_ocr_line({}, box(0, 0, 50, 20, 0.9f), 10, 1, 0));
  // The text is good here; the box, half a pixel wide, is what prevents a line.
  EXPECT_FALSE(engine::build_ocr_line({{"a", 0, 1, 0.9f}}, box(0, 0, 0.5f, 20, 0.9f), 10, 1, 0));
}

// The id is left alone because order_ocr_lines assigns it after sorting.
OcrLine line_at(float x, float y, float height, std::string text) {
  OcrLine l;
  l.x = x;
  l.y = y;
  l.width = 50;
  l.height = height;
  l.text = std::move(text);
  return l;
}

TEST(OrderLines, RowsByYThenEachRowByX) {
  // Δy 5 under 0.45 × 20 = 9: one row, left to right.
  std::vector<OcrLine> near = {line_at(300, 105, 20, "right"), line_at(10, 100, 30, "left")};
  engine::order_ocr_lines(near);
  EXPECT_EQ(near[0].text, "left");
  EXPECT_EQ(near[1].text, "right");
  EXPECT_EQ(near[0].id, 0u);
  EXPECT_EQ(near[1].id, 1u);
  // Δy 10: two rows, by y.
  std::vector<OcrLine> apart = {line_at(10, 110, 20, "lower"), line_at(300, 100, 30, "upper")};
  engine::order_ocr_lines(apart);
  EXPECT_EQ(apart[0].text, "upper");
  EXPECT_EQ(apart[1].text, "lower");
  // A row is measured from its first line, with the smallest height so far.
  std::vector<OcrLine> three = {line_at(200, 0, 40, "b"), line_at(100, 8, 40, "a"), line_at(0, 20, 40, "next row"),
                                line_at(0, 200, 40, "last")};
  engine::order_ocr_lines(three);
  EXPECT_EQ(three[0].text, "a");
  EXPECT_EQ(three[1].text, "b");
  EXPECT_EQ(three[2].text, "next row");
  EXPECT_EQ(three[3].id, 3u);
}

image_codec::DecodedImage white(std::uint32_t w, std::uint32_t h) {
  image_codec::DecodedImage image = image_codec::make_image(w, h, image_codec::ColorType::Rgb, 8);
  std::fill(image.pixels.begin(), image.pixels.end(), 255);
  return image;
}

// All three channels get the same value, so the sum that decides dark or light is three times
// `value`.
void darken(image_codec::DecodedImage& image, std::uint32_t x, std::uint32_t y, std::uint8_t value = 0) {
  std::fill_n(&image.pixels[(std::size_t(y) * image.width + x) * 3], 3, value);
}

TEST(DetectRules, ABorderWithSmallGapsIsOneRule) {
  auto image = white(1200, 100);
  for (std::uint32_t x = 100; x <= 1099; ++x) {
    if (x % 50 != 0 && x % 50 != 1) darken(image, x, 40);  // gaps of two light pixels
  }
  // The loop skips column 100, a multiple of 50. Darkening it makes the rule start at exactly 100
  // and leaves a gap of one pixel at 101.
  darken(image, 100, 40);
  auto rules = engine::detect_rules(image);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].axis, 'h');
  EXPECT_FLOAT_EQ(rules[0].at, 40);
  EXPECT_FLOAT_EQ(rules[0].from, 100);
  EXPECT_FLOAT_EQ(rules[0].to, 1099);

  // The same border in the next row is taken into it: at moves half a pixel.
  for (std::uint32_t x = 100; x <= 1099; ++x) darken(image, x, 41);
  rules = engine::detect_rules(image);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_FLOAT_EQ(rules[0].at, 40.5f);
}

TEST(DetectRules, AGapOfThreeEndsARuleAndShortRunsDoNotCount) {
  auto image = white(1200, 100);
  for (std::uint32_t x = 100; x <= 1099; ++x) {
    // Columns 500 to 502 stay light: one pixel more than the gap that is bridged.
    if (x < 500 || x > 502) darken(image, x, 40);
  }
  // Columns 100 to 146 are dark, against a minimum of 1200 ÷ 25 = 48.
  for (std::uint32_t x = 100; x < 147; ++x) darken(image, x, 80);  // 46 < 1200 ÷ 25
  auto rules = engine::detect_rules(image);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_FLOAT_EQ(rules[0].to, 499);
  EXPECT_FLOAT_EQ(rules[1].from, 503);

  // Dark means R + G + B < 360; a vertical rule comes after the horizontal ones.
  auto grey = white(100, 300);
  // 3 × 119 = 357 is dark while 3 × 120 = 360 is not, so the equally long run in column 50 gives
  // no rule.
  for (std::uint32_t y = 10; y < 60; ++y) darken(grey, 20, y, 119);
  for (std::uint32_t y = 10; y < 60; ++y) darken(grey, 50, y, 120);
  for (std::uint32_t x = 10; x < 60; ++x) darken(grey, x, 200);
  rules = engine::detect_rules(grey);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].axis, 'h');
  EXPECT_EQ(rules[1].axis, 'v');
  EXPECT_FLOAT_EQ(rules[1].at, 20);
  EXPECT_FLOAT_EQ(rules[1].from, 10);
  EXPECT_FLOAT_EQ(rules[1].to, 59);
}

TEST(DetectRules, AtMost3000Rules) {
  auto image = white(100, 7000);
  // 3500 runs, more than are kept. Neighbouring runs cover columns 0 to 44 and 50 to 94 in turn,
  // sharing no column, so they are not merged into fewer rules.
  for (std::uint32_t y = 0; y < 7000; y += 2) {
    for (std::uint32_t x = (y / 2) % 2 * 50; x < (y / 2) % 2 * 50 + 45; ++x) darken(image, x, y);
  }
  EXPECT_EQ(engine::detect_rules(image).size(), 3000u);
}

TEST(ResultJson, KeysInOrderAndFloatsAsTheDoublesTheyWidenTo) {
  engine::OcrTextResult result;
  result.text = "a\"b";
  OcrLine line = line_at(1.5f, 2, 10, "a\"b");
  line.confidence = 0.8f;
  line.polygon = box(1.5f, 2, 50, 10, 1).points;
  line.words.push_back({"a", 1.5f, 2, 0.1f, 10, 0.8f});
  result.lines.push_back(line);
  result.width = 640;
  result.height = 480;
  result.rules.push_back({'v', 40.5f, 3, 99});
  result.engine = "pp-ocrv5-mobile";
  result.low_confidence_lines = 0;
  result.elapsed_ms = 17;
  // 0.8f and 0.1f are written with the digits of the doubles they widen to. Whole floats keep
  // their ".0", while ids, sizes and counts are plain integers.
  EXPECT_EQ(engine::ocr_result_json(result).value(),
            "{\"text\":\"a\\\"b\",\"lines\":[{\"id\":0,\"text\":\"a\\\"b\",\"x\":1.5,\"y\":2.0,\"width\":50.0,"
            "\"height\":10.0,\"confidence\":0.800000011920929,\"polygon\":[[1.5,2.0],[51.5,2.0],[51.5,12.0],[1.5,12.0]],"
            "\"words\":[{\"text\":\"a\",\"x\":1.5,\"y\":2.0,\"width\":0.10000000149011612,\"height\":10.0,"
            "\"confidence\":0.800000011920929}]}],\"width\":640,\"height\":480,"
            "\"rules\":[{\"axis\":\"v\",\"at\":40.5,\"from\":3.0,\"to\":99.0}],\"engine\":\"pp-ocrv5-mobile\","
            "\"lowConfidenceLines\":0,\"elapsedMs\":17}");
  // JSON has no NaN, so one bad coordinate fails the whole result instead of being written as
  // something else.
  result.lines[0].polygon[2].x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(engine::ocr_result_json(result).error(), "ocr:result");
}

}  // namespace
