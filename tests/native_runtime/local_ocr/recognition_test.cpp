/*
 * Covers the recognition steps around the model: cutting a text box out of an image, sizing the
 * model input for it, decoding class scores into tokens and enhancing a small crop. The scores and
 * images are synthetic, so expected values can be worked out by hand. The ratio from
 * recognition_input is meant for the last argument of decode_ctc, where it limits how many time
 * steps are read. Failures come back as error strings and are compared exactly.
 */
#include "native_runtime/local_ocr/engine/recognition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace engine = native_runtime::local_ocr::engine;
using engine::CtcToken;
using engine::OcrPoint;
using image_codec::DecodedImage;

// Class 0, the blank, keeps an empty string and letters start at class 1, so dictionary(5) is "",
// "a", "b", "c", "d". After 26 letters they repeat.
std::vector<std::string> dictionary(std::size_t classes) {
  std::vector<std::string> d(classes);
  for (std::size_t i = 1; i < classes; ++i) d[i] = std::string(1, char('a' + (i - 1) % 26));
  return d;
}

// Steps with the given class on top (score `top`, the others 0.01).
std::vector<float> steps_of(const std::vector<int>& classes, std::size_t count, const std::vector<float>& top = {}) {
  // Row-major, one row of `count` scores per time step: class c of step t is at t × count + c.
  std::vector<float> values(classes.size() * count, 0.01f);
  for (std::size_t t = 0; t < classes.size(); ++t) values[t * count + classes[t]] = top.empty() ? 0.9f : top[t];
  return values;
}

TEST(DecodeCtc, RunsMergeAndTheBlankSeparates) {
  const auto d = dictionary(5);
  // Steps 0 and 1 merge into one token over [0, 2). The blank at step 2 is what lets step 3 start
  // a second "a" instead of extending the first.
  auto split = engine::decode_ctc(steps_of({1, 1, 0, 1}, 5), 4, 5, d, 1.0f);
  ASSERT_TRUE(split);
  EXPECT_EQ(*split, (std::vector<CtcToken>{{"a", 0, 2, 0.9f}, {"a", 3, 4, 0.9f}}));

  // A merged run keeps its highest score, 0.8, not its first one or the mean of about 0.63.
  auto merged = engine::decode_ctc(steps_of({1, 1, 1}, 5, {0.5f, 0.8f, 0.6f}), 3, 5, d, 1.0f);
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, (std::vector<CtcToken>{{"a", 0, 3, 0.8f}}));

  // A change of class ends a token even without a blank between, and trailing blanks add nothing.
  auto changing = engine::decode_ctc(steps_of({2, 3, 0, 0}, 5), 4, 5, d, 1.0f);
  EXPECT_EQ(*changing, (std::vector<CtcToken>{{"b", 0, 1, 0.9f}, {"c", 1, 2, 0.9f}}));
}

TEST(DecodeCtc, TiesGoToTheHighestClassAndOnlyFiniteValuesCount) {
  const auto d = dictionary(10);
  std::vector<float> values(10, 0.1f);
  values[3] = values[7] = 0.6f;
  EXPECT_EQ(engine::decode_ctc(values, 1, 10, d, 1.0f)->at(0).text, d[7]);
  // Both bad values sit above index 7, where a plain comparison or the tie rule could pick them.
  // They are passed over and 0.6 at class 7 still wins.
  values[9] = std::numeric_limits<float>::quiet_NaN();
  values[8] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(engine::decode_ctc(values, 1, 10, d, 1.0f)->at(0).text, d[7]);
  // Scores above 1 are taken as 1.
  values[2] = 7.0f;
  EXPECT_EQ(engine::decode_ctc(values, 1, 10, d, 1.0f)->at(0), (CtcToken{d[2], 0, 1, 1.0f}));
  // A step without one finite score has no best class. That is an error, not a blank.
  const std::vector<float> only_nan(10, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(engine::decode_ctc(only_nan, 1, 10, d, 1.0f).error(), "ocr:model-output");
}

TEST(DecodeCtc, ShapeChecks) {
  const auto d = dictionary(5);
  const auto values = steps_of({1, 2}, 5);
  // One condition is broken at a time: dictionary size against class count, 10 values against 3 ×
  // 5, a ratio outside (0, 1] or NaN, and no steps at all.
  EXPECT_EQ(engine::decode_ctc(values, 2, 5, dictionary(6), 1.0f).error(), "ocr:model-shape");
  EXPECT_EQ(engine::decode_ctc(values, 3, 5, d, 1.0f).error(), "ocr:model-shape");
  EXPECT_EQ(engine::decode_ctc(values, 2, 5, d, 0.0f).error(), "ocr:model-shape");
  EXPECT_EQ(engine::decode_ctc(values, 2, 5, d, 1.01f).error(), "ocr:model-shape");
  EXPECT_EQ(engine::decode_ctc(values, 2, 5, d, std::numeric_limits<float>::quiet_NaN()).error(), "ocr:model-shape");
  EXPECT_EQ(engine::decode_ctc({}, 0, 5, d, 1.0f).error(), "ocr:model-shape");
  // The value count and the dictionary both fit here, so it is the single class, with nothing
  // beside the blank, that is refused.
  const std::vector<float> one_class(2, 0.5f);
  EXPECT_EQ(engine::decode_ctc(one_class, 2, 1, {""}, 1.0f).error(), "ocr:model-shape");
  // Again the sizes agree; 4097 steps are too many in themselves.
  const std::vector<float> long_run(4097 * 2, 0.5f);
  EXPECT_EQ(engine::decode_ctc(long_run, 4097, 2, {"", "a"}, 1.0f).error(), "ocr:model-shape");
}

TEST(RecognitionInput, CropsAre48HighAndThePaddingIsNotRead) {
  // 200 × 48 ÷ 40 = 240 wide in a tensor of at least 320, so the ratio is 0.75. The next would be
  // 19200 wide and is held to 3200; the last, about 0.02, is raised to 1.
  EXPECT_EQ(engine::recognition_input(200, 40), (engine::RecognitionInput{240, 320, 0.75f}));
  EXPECT_EQ(engine::recognition_input(8000, 20), (engine::RecognitionInput{3200, 3200, 1.0f}));
  EXPECT_EQ(engine::recognition_input(2, 4096), (engine::RecognitionInput{1, 320, 1.0f / 320}));
  // 200 × 40 with T = 80: min(80, ⌈0.75 × 80⌉ + 1) = 61 steps are read.
  std::vector<int> classes(80, 0);
  // Step 60 is the last of the 61 read. The class at step 61 would give a "b" if the padding were
  // decoded.
  classes[60] = 1;
  classes[61] = 2;
  auto tokens = engine::decode_ctc(steps_of(classes, 3), 80, 3, dictionary(3), 0.75f);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(*tokens, (std::vector<CtcToken>{{"a", 60, 61, 0.9f}}));
}

DecodedImage gradient(std::uint32_t w, std::uint32_t h) {
  DecodedImage image = image_codec::make_image(w, h, image_codec::ColorType::Rgb, 8);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t(y) * w + x) * 3];
      // Red holds the column and green the row, so a cropped pixel tells where it came from. This
      // works for coordinates up to 255; the sum in blue can wrap.
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x + y);
    }
  }
  return image;
}

std::array<OcrPoint, 4> rectangle(float x, float y, float w, float h) {
  return {OcrPoint{x, y}, OcrPoint{x + w, y}, OcrPoint{x + w, y + h}, OcrPoint{x, y + h}};
}

TEST(CropTextBox, AnUprightBoxIsCutPixelForPixel) {
  const DecodedImage image = gradient(200, 100);
  auto crop = engine::crop_text_box(image, rectangle(10, 20, 49, 9));
  ASSERT_TRUE(crop) << crop.error();
  EXPECT_EQ(crop->width, 49u);
  EXPECT_EQ(crop->height, 9u);
  // Output (x, y) maps back to (10 + x × 49 ÷ 48, 20 + y × 9 ÷ 8): both ends on source pixels.
  EXPECT_EQ(crop->pixels[0], 10);
  EXPECT_EQ(crop->pixels[1], 20);
  // The last pixel is (48, 8): 10 + 48 × 49 ÷ 48 = 59 and 20 + 8 × 9 ÷ 8 = 29.
  const std::uint8_t* last = &crop->pixels[(std::size_t(8) * 49 + 48) * 3];
  EXPECT_EQ(last[0], 59);
  EXPECT_EQ(last[1], 29);
  // A box on the image's last row and column: its far pixels are white.
  auto edge = engine::crop_text_box(image, rectangle(150, 90, 49, 9));
  ASSERT_TRUE(edge);
  const std::uint8_t* corner = &edge->pixels[(std::size_t(8) * 49 + 48) * 3];
  EXPECT_EQ(corner[0], 255);
  EXPECT_EQ(corner[1], 255);
  EXPECT_EQ(corner[2], 255);
}

TEST(CropTextBox, TallBoxesAreTurnedAndSizesAreLimited) {
  const DecodedImage image = gradient(250, 250);
  // 100 ÷ 30 is over 1.5, so the crop is turned and its sides change places.
  auto tall = engine::crop_text_box(image, rectangle(10, 10, 30, 100));
  ASSERT_TRUE(tall);
  EXPECT_EQ(tall->width, 100u);
  EXPECT_EQ(tall->height, 30u);
  // Counter-clockwise: the box's top-right corner comes to the top left.
  EXPECT_EQ(tall->pixels[0], 40);
  EXPECT_EQ(tall->pixels[1], 10);
  auto exact = engine::crop_text_box(image, rectangle(10, 10, 40, 60));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->width, 40u) << "1.5 exactly is not turned";

  const std::array<OcrPoint, 4> collinear = {OcrPoint{0, 0}, OcrPoint{10, 10}, OcrPoint{20, 20}, OcrPoint{30, 30}};
  EXPECT_EQ(engine::crop_text_box(image, collinear).error(), "ocr:geometry");
  const std::array<OcrPoint, 4> point = {OcrPoint{5, 5}, OcrPoint{5, 5}, OcrPoint{5, 5}, OcrPoint{5, 5}};
  EXPECT_EQ(engine::crop_text_box(image, point).error(), "ocr:geometry");
  // Each side is within its own limit, so it is the product, 16,004,000 pixels, that is refused.
  EXPECT_EQ(engine::crop_text_box(image, rectangle(0, 0, 4000, 4001)).error(), "ocr:too-complex");
  // Sides are held to 8192 × 4096: a huge box is limited before the pixel count.
  EXPECT_EQ(engine::crop_text_box(image, rectangle(0, 0, 100000, 3)).value().width, 8192u);
}

TEST(CropTextBox, AWideCropHasTheLimitOfTheRecogniser) {
  const auto input = engine::recognition_input(8000, 20);
  EXPECT_EQ(input.tensor_width, 3200u);
  EXPECT_EQ(input.ratio, 1.0f);
}

TEST(Enhancement, ContrastThenAnUnsharpMask) {
  DecodedImage flat = image_codec::make_image(20, 10, image_codec::ColorType::Rgb, 8);
  std::fill(flat.pixels.begin(), flat.pixels.end(), 100);
  const DecodedImage enhanced = engine::enhance_small_crop(flat);
  // (1.5625 × (100 ÷ 255 − 0.5) + 0.5) × 255 = 84.53, truncated; a flat crop has nothing to sharpen.
  EXPECT_EQ(enhanced.pixels, std::vector<std::uint8_t>(flat.pixels.size(), 84));

  DecodedImage edge = flat;
  // Thirty bytes are ten pixels: columns 10 to 19 become 200 and columns 0 to 9 stay 100.
  for (std::uint32_t y = 0; y < 10; ++y) std::fill_n(&edge.pixels[(y * 20 + 10) * 3], 30, 200);
  const DecodedImage sharpened = engine::enhance_small_crop(edge);
  // 200 → 240 by the contrast; beside the edge the unsharp mask pushes both sides apart.
  EXPECT_EQ(sharpened.pixels[(5 * 20 + 19) * 3], 240);
  EXPECT_LT(sharpened.pixels[(5 * 20 + 9) * 3], 84);
  EXPECT_GT(sharpened.pixels[(5 * 20 + 10) * 3], 240);
  EXPECT_EQ(sharpened.pixels[(5 * 20 + 0) * 3], 84);
}

}  // namespace
