#include "native_runtime/local_ocr/engine/recognize.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "image_codec/encode.h"
#include "native_runtime/local_ocr/ocr_fixtures.h"
#include "payload/json.h"
#include "support/fake_env.h"
#include "support/file_text.h"
#include "support/png_builder.h"

namespace {

namespace engine = native_runtime::local_ocr::engine;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kGolden = fs::path(PLOVARIX_SOURCE_DIR) / "tests/native_runtime/local_ocr/fixtures/tiny_three_bars.json";

// A white page with black bars: x, y, width, height each.
Bytes page_png(std::uint32_t w, std::uint32_t h, const std::vector<std::array<std::uint32_t, 4>>& bars) {
  test_support::PngPicture p;
  p.width = w;
  p.height = h;
  p.colour_type = 2;
  p.samples.assign(std::size_t(w) * h * 3, 255);
  for (const auto& [bx, by, bw, bh] : bars) {
    for (std::uint32_t y = by; y < by + bh; ++y) {
      for (std::uint32_t x = bx; x < bx + bw; ++x) {
        for (int c = 0; c < 3; ++c) p.samples[(std::size_t(y) * w + x) * 3 + c] = 0;
      }
    }
  }
  return test_support::build_png(p);
}

// Squares rather than long bars: the tiny recogniser reads a column as dark
// when most of the crop's height is, and a detector box widens a long bar
// by far more than a square. The page's sides are multiples of 32 from 800
// on, so the detector sees it unscaled: only black and white, and the map
// is exactly 1 on the squares. Below them a double rule too thin for a box.
Bytes three_bars() {
  return page_png(800, 320, {{40, 30, 32, 32}, {40, 150, 32, 36}, {300, 152, 36, 36}, {100, 290, 600, 2}});
}

class TinyRecognition : public ::testing::Test {
 protected:
  const engine::OcrEngine& tiny() { return ocr_test::engine_of(ocr_test::kTinyModels); }

  std::atomic<bool> cancel_{false};
  test_support::FakeEnv clock_;
};

TEST_F(TinyRecognition, ThreeBarsGiveTheGoldenResult) {
  auto result = engine::recognize_text(tiny(), three_bars(), cancel_, clock_);
  ASSERT_TRUE(result) << result.error();
  auto json = engine::ocr_result_json(*result);
  ASSERT_TRUE(json);
  // The golden is rewritten with PLOVARIX_UPDATE_GOLDEN=1; a change needs its reason in the commit.
  if (std::getenv("PLOVARIX_UPDATE_GOLDEN")) test_support::write_text(kGolden, *json + "\n");
  EXPECT_EQ(*json + "\n", test_support::read_text(kGolden));

  ASSERT_EQ(result->lines.size(), 3u);
  // Reading order: the top bar, then the two side by side from the left.
  EXPECT_LT(result->lines[0].y, result->lines[1].y);
  EXPECT_LT(result->lines[1].x, result->lines[2].x);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(result->lines[i].id, i);
  EXPECT_EQ(result->text, result->lines[0].text + "\n" + result->lines[1].text + "\n" + result->lines[2].text);
  EXPECT_EQ(result->engine, "pp-ocrv5-mobile");
  EXPECT_EQ(result->width, 800u);
  EXPECT_EQ(result->height, 320u);
  EXPECT_EQ(result->elapsed_ms, 0u);
  // Every line reads as class 1 of the tiny dictionary.
  for (const auto& line : result->lines) EXPECT_EQ(line.text.find_first_not_of('a'), std::string::npos) << line.text;
  for (const auto& line : result->lines) EXPECT_EQ(line.confidence, 1.0f);
  // The squares are too short for rules; the double rule is one.
  ASSERT_EQ(result->rules.size(), 1u);
  EXPECT_EQ(result->rules[0].at, 290.5f);
}

TEST_F(TinyRecognition, ReadOnAnyNumberOfThreadsTheGoldenIsTheSameByteForByte) {
  const std::string golden = test_support::read_text(kGolden);
  // One box after another once detection is done, as a single thread reads them.
  engine::RecognitionHooks one_by_one;
  one_by_one.boxes_detected = [](std::vector<engine::OcrBox>&) {};
  one_by_one.line_threads = 1;
  auto sequential = engine::recognize_text(tiny(), three_bars(), cancel_, clock_, one_by_one);
  ASSERT_TRUE(sequential) << sequential.error();
  EXPECT_EQ(engine::ocr_result_json(*sequential).value() + "\n", golden);
  for (std::size_t threads : {1, 2, 3, 16}) {
    engine::RecognitionHooks hooks;
    hooks.line_threads = threads;
    auto result = engine::recognize_text(tiny(), three_bars(), cancel_, clock_, hooks);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(engine::ocr_result_json(*result).value() + "\n", golden) << threads << " threads";
  }
}

TEST_F(TinyRecognition, ReadConcurrentlyTheFirstFailureInBoxOrderEndsIt) {
  engine::OcrBox good;
  engine::OcrBox degenerate;
  engine::RecognitionHooks hooks;
  hooks.line_threads = 8;
  hooks.boxes_detected = [&](std::vector<engine::OcrBox>& boxes) {
    ASSERT_FALSE(boxes.empty());
    good = boxes[0];
    degenerate = boxes[0];
    degenerate.points.fill(degenerate.points[0]);
    // Boxes after the failing one are read or not; the answer is the same.
    boxes.assign(40, good);
    boxes[7] = degenerate;
  };
  for (int round = 0; round < 5; ++round) {
    EXPECT_EQ(engine::recognize_text(tiny(), three_bars(), cancel_, clock_, hooks).error(), "ocr:geometry");
  }
}

TEST_F(TinyRecognition, TheLinesOfATileAreReadWhileTheNextIsDetected) {
  // A tall page: its second tile's detection waits until a line of the first
  // tile is being read, which only a reader running beside detection can do.
  std::vector<std::array<std::uint32_t, 4>> bars;
  for (std::uint32_t y = 100; y < 3800; y += 400) bars.push_back({60, y, 32, 32});
  const Bytes page = page_png(800, 4000, bars);
  std::mutex mutex;
  std::condition_variable seen;
  bool line_read = false;
  bool waited_in_vain = false;
  engine::RecognitionHooks hooks;
  hooks.line_threads = 2;
  hooks.model_input = [&](engine::OcrModel model, std::size_t index, std::span<const std::int64_t>,
                          std::span<const float>) {
    std::unique_lock lock(mutex);
    if (model == engine::OcrModel::Recognition) {
      line_read = true;
      seen.notify_all();
    } else if (index == 1) {
      waited_in_vain = !seen.wait_for(lock, std::chrono::seconds(60), [&] { return line_read; });
    }
  };
  auto overlapped = engine::recognize_text(tiny(), page, cancel_, clock_, hooks);
  ASSERT_TRUE(overlapped) << overlapped.error();
  EXPECT_FALSE(waited_in_vain) << "no line of the first tile was read before the second tile's detection";
  EXPECT_EQ(overlapped->lines.size(), bars.size());

  engine::RecognitionHooks one_by_one;
  one_by_one.boxes_detected = [](std::vector<engine::OcrBox>&) {};
  one_by_one.line_threads = 1;
  auto sequential = engine::recognize_text(tiny(), page, cancel_, clock_, one_by_one);
  ASSERT_TRUE(sequential) << sequential.error();
  EXPECT_EQ(engine::ocr_result_json(*overlapped).value(), engine::ocr_result_json(*sequential).value());
}

TEST_F(TinyRecognition, TheElapsedTimeRunsOnTheEnvClock) {
  clock_.clock().advance_on_every_reading(std::chrono::milliseconds(7));
  auto result = engine::recognize_text(tiny(), three_bars(), cancel_, clock_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_GT(result->elapsed_ms, 0u);
  EXPECT_EQ(result->elapsed_ms % 7, 0u);
}

TEST_F(TinyRecognition, ADegenerateBoxEndsTheRecognition) {
  engine::RecognitionHooks hooks;
  hooks.boxes_detected = [](std::vector<engine::OcrBox>& boxes) {
    ASSERT_FALSE(boxes.empty());
    boxes[0].points.fill(boxes[0].points[0]);
  };
  EXPECT_EQ(engine::recognize_text(tiny(), three_bars(), cancel_, clock_, hooks).error(), "ocr:geometry");
}

TEST_F(TinyRecognition, MoreThan100000CharactersFailTheWholeRecognition) {
  // Class 1 reads as 32 characters here, and one line of stripes as many
  // of them; the box is recognised again and again until the total passes
  // the limit.
  test_support::TempDir dir("ocr-limit");
  const fs::path models = ocr_test::tiny_models_with_detector(dir.path() / "models", "det.onnx");
  payload::Json dictionary = payload::Json::parse(test_support::read_text(models / "dictionary.json"));
  dictionary[1] = std::string(32, 'w');
  test_support::write_text(models / "dictionary.json", dictionary.dump());
  const engine::OcrEngine& wide = ocr_test::engine_of(models);

  std::vector<std::array<std::uint32_t, 4>> stripes;
  for (std::uint32_t x = 16; x + 16 < 3200; x += 32) stripes.push_back({x, 10, 16, 96});
  const Bytes page = page_png(3200, 116, stripes);
  engine::OcrBox line;
  line.points = {engine::OcrPoint{0, 10}, engine::OcrPoint{3199, 10}, engine::OcrPoint{3199, 105},
                 engine::OcrPoint{0, 105}};
  line.score = 0.9f;
  std::size_t copies = 1;
  engine::RecognitionHooks hooks;
  hooks.boxes_detected = [&](std::vector<engine::OcrBox>& boxes) { boxes.assign(copies, line); };
  auto one = engine::recognize_text(wide, page, cancel_, clock_, hooks);
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->lines.size(), 1u);
  const std::size_t per_line = one->lines[0].text.size();
  ASSERT_GT(per_line, 1000u);
  copies = 100000 / per_line;
  EXPECT_TRUE(engine::recognize_text(wide, page, cancel_, clock_, hooks)) << "at most 100,000";
  copies += 1;
  EXPECT_EQ(engine::recognize_text(wide, page, cancel_, clock_, hooks).error(), "ocr:too-complex");
  // The box that passes the limit comes before a broken one: read one after
  // another the limit is met first, and so it is read on many threads.
  hooks.line_threads = 8;
  hooks.boxes_detected = [&](std::vector<engine::OcrBox>& boxes) {
    boxes.assign(copies, line);
    boxes.push_back(line);
    boxes.back().points.fill(line.points[0]);
  };
  EXPECT_EQ(engine::recognize_text(wide, page, cancel_, clock_, hooks).error(), "ocr:too-complex");
}

TEST_F(TinyRecognition, ACancelDuringTheBoxesEndsItAtTheNextBox) {
  engine::OcrEngineSlot slot;
  slot.engine.emplace(std::move(engine::open_ocr_engine(ocr_test::loader(), ocr_test::system_env(),
                                                         ocr_test::kTinyModels)
                                    .value()));
  engine::RecognitionHooks hooks;
  hooks.boxes_detected = [&](std::vector<engine::OcrBox>&) { cancel_ = true; };
  const Bytes page = three_bars();
  auto job = engine::run_recognition_job(slot, ocr_test::loader(), clock_, "/nowhere", page, cancel_, hooks);
  EXPECT_EQ(job.error(), "ocr:cancelled");
  EXPECT_TRUE(slot.engine) << "the engine stays";

  // Without the cancel the same job answers the result's JSON.
  cancel_ = false;
  auto done = engine::run_recognition_job(slot, ocr_test::loader(), clock_, "/nowhere", page, cancel_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->text, engine::ocr_result_json(engine::recognize_text(tiny(), page, cancel_, clock_).value()).value());
}

TEST_F(TinyRecognition, ACancelledJobDoesNotWaitForTheSlot) {
  engine::OcrEngineSlot slot;
  std::lock_guard held(slot.mutex);  // another recognition holds it
  cancel_ = true;
  EXPECT_EQ(engine::run_recognition_job(slot, ocr_test::loader(), clock_, "/nowhere", three_bars(), cancel_).error(),
            "ocr:cancelled");
}

TEST_F(TinyRecognition, AnEmptySlotVerifiesThePackageFirst) {
  engine::OcrEngineSlot slot;
  test_support::TempHome home("ocr-job");
  const fs::path folder = home.product_data() / "local-ocr" / "onnx-20261106-r1";
  // The tiny models are not the package: their digests do not match.
  fs::create_directories(folder.parent_path());
  fs::copy(ocr_test::kTinyModels, folder);
  EXPECT_EQ(engine::run_recognition_job(slot, ocr_test::loader(), home.env(), folder, three_bars(), cancel_).error(),
            "ocr:checksum");
  EXPECT_FALSE(slot.engine);
}

}  // namespace
