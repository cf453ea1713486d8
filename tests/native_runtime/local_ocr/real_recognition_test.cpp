/*
 * Reads rendered pages with the real packaged models and measures how far the result is from the
 * text that was drawn. Pages are drawn into a temporary folder, read back as bytes and passed to
 * recognize_text; expect_lines then compares line by line through character_error_rate. The tests
 * cover text sizes, a dark page and a vertical column. The last one compares two readings of the
 * same page, one line at a time and on several threads.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "native_runtime/local_ocr/engine/recognize.h"
#include "native_runtime/local_ocr/ocr_fixtures.h"
#include "support/fake_env.h"
#include "support/temp_home.h"

namespace {

namespace engine = native_runtime::local_ocr::engine;
namespace fs = std::filesystem;

// The loop header has no step because next_code_point moves i on. Counting scalars and not bytes
// makes a wrong Chinese character cost one error, not three.
std::u32string scalars(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) out += base::next_code_point(text, i);
  return out;
}

// Edit distance over Unicode scalar values ÷ the rendered text's length.
double character_error_rate(std::string_view read, std::string_view rendered) {
  const std::u32string a = scalars(read), b = scalars(rendered);
  // One row of the edit-distance table is enough: row[j] is the distance from the characters read
  // so far to the first j rendered ones, and `diagonal` keeps the value overwritten one column
  // back. "cat" read for "cart" ends with row[4] = 1, a rate of 1 / 4 = 0.25.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  // The divisor is at least 1, so an empty rendered text does not divide by zero. The rate exceeds
  // 1 when far more was read than rendered.
  return double(row[b.size()]) / double(std::max<std::size_t>(b.size(), 1));
}

class RealRecognition : public ::testing::Test {
 protected:
  // The first call in the process opens the package's engine; later calls share it through
  // engine_of.
  base::Result<engine::OcrTextResult> recognise(const fs::path& file) {
    return engine::recognize_text(ocr_test::engine_of(ocr_test::kPackage), ocr_test::file_bytes(file), cancel_,
                                  ocr_test::system_env());
  }

  // Each line read within `bound` of its rendered text, in the rendered order.
  void expect_lines(const engine::OcrTextResult& result, const std::vector<ocr_test::TextLine>& lines, double bound) {
    // The indexing below needs lists of equal length. A failure here leaves this function, but the
    // calling test goes on.
    ASSERT_EQ(result.lines.size(), lines.size()) << result.text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const double cer = character_error_rate(result.lines[i].text, lines[i].text);
      EXPECT_LE(cer, bound) << "line " << i << " read \"" << result.lines[i].text << "\" for \"" << lines[i].text << "\"";
      EXPECT_EQ(result.lines[i].id, i);
    }
  }

  std::atomic<bool> cancel_{false};
  test_support::TempDir dir_{"ocr-read"};
};

TEST_F(RealRecognition, FiveLinesAt30PixelsInReadingOrder) {
  const auto lines = ocr_test::five_lines(30, 60, 100, 120);
  const fs::path page = dir_.path() / "page.png";
  ocr_test::render_page(page, 1280, 720, lines);
  auto result = recognise(page);
  ASSERT_TRUE(result) << result.error();
  // At 0.05 a Chinese line of 13 characters allows no error (1 / 13 is 0.077), while the English
  // one of 43 allows two (2 / 43 is 0.047).
  expect_lines(*result, lines, 0.05);
  std::string joined;
  for (const auto& line : result->lines) joined += (joined.empty() ? "" : "\n") + line.text;
  EXPECT_EQ(result->text, joined);
  EXPECT_EQ(result->engine, "pp-ocrv5-mobile");
  EXPECT_EQ(result->width, 1280u);
  EXPECT_EQ(result->height, 720u);
  for (const auto& line : result->lines) {
    EXPECT_FALSE(line.words.empty());
    EXPECT_GE(line.confidence, 0.5f);
  }

  // White on a dark background reads the same.
  const fs::path negated = dir_.path() / "negated.png";
  ocr_test::render_page(negated, 1280, 720, lines, true);
  auto inverted = recognise(negated);
  ASSERT_TRUE(inverted) << inverted.error();
  EXPECT_EQ(inverted->text, result->text);
}

TEST_F(RealRecognition, SmallAndLargeText) {
  // 14 pixels: crops far under the 80-pixel enhancement bound.
  // A page over 800 wide: the detector sees it at its own size.
  const auto small = ocr_test::five_lines(14, 30, 40, 40);
  ocr_test::render_page(dir_.path() / "small.png", 1000, 240, small);
  auto read_small = recognise(dir_.path() / "small.png");
  ASSERT_TRUE(read_small) << read_small.error();
  // 0.10 lets one wrong character pass even in the shortest line, of 12 characters (1 / 12 is
  // 0.083).
  expect_lines(*read_small, small, 0.10);

  // 96 pixels: far over it.
  const auto large = ocr_test::five_lines(96, 40, 120, 150);
  ocr_test::render_page(dir_.path() / "large.png", 2600, 800, large);
  auto read_large = recognise(dir_.path() / "large.png");
  ASSERT_TRUE(read_large) << read_large.error();
  expect_lines(*read_large, large, 0.05);
}

TEST_F(RealRecognition, AColumnIsTurnedUpright) {
  const ocr_test::TextLine line{"人工智能正在改变我们的生活", ocr_test::kChineseFont, 30, 20, 50};
  const fs::path across = dir_.path() / "across.png";
  ocr_test::render_page(across, 480, 80, {line});
  // The picture turned a quarter clockwise: the line runs down the page.
  const fs::path column = dir_.path() / "column.png";
  codec_test::run_tool("convert", {across.string(), "-rotate", "90", column.string()});
  auto result = recognise(column);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->lines.size(), 1u) << result->text;
  // The reported box is that of the column as it stands on the page, taller than wide, although
  // its text is read as an ordinary line.
  EXPECT_GT(result->lines[0].height, result->lines[0].width);
  EXPECT_LE(character_error_rate(result->lines[0].text, line.text), 0.05) << result->lines[0].text;
}

// Lines read on several threads, as each tile settles them, give the result
// one box after another gives, byte for byte: a page of many lines, and pages
// tall and wide enough to be cut into tiles.
TEST_F(RealRecognition, ReadConcurrentlyEveryPageGivesTheSameResultByteForByte) {
  std::vector<ocr_test::TextLine> dense;
  const std::vector<std::string> words = {"Market bridge energy system jumps window winter server meeting",
                                          "人工智能正在改变我们的生活今天天气很好", "Release street 版本3.4.0于2025年发布 morning"};
  // The baselines run from 30 to 30 + 42 × 15 = 660, inside the 720 rows. The two readings are
  // compared with each other and not with these words.
  for (int i = 0; i < 16; ++i) dense.push_back({words[i % 3], i % 3 == 1 ? ocr_test::kChineseFont : ocr_test::kLatinFont, 20, 40, 30 + 42 * i});
  ocr_test::render_page(dir_.path() / "dense.png", 1280, 720, dense);
  std::vector<ocr_test::TextLine> column;
  // The last baseline is 60 + 300 × 13 = 3960, inside the 4400 rows.
  for (int i = 0; i < 14; ++i) column.push_back({words[i % 3], i % 3 == 1 ? ocr_test::kChineseFont : ocr_test::kLatinFont, 24, 20, 60 + 300 * i});
  ocr_test::render_page(dir_.path() / "tall.png", 900, 4400, column);
  const ocr_test::TextLine banner{"人工智能正在改变我们的生活方式和工作方法今天天气很好我们去公园散步请在下午三点之前提交报告",
                                  ocr_test::kChineseFont, 48, 600, 170};
  ocr_test::render_page(dir_.path() / "wide.png", 4000, 300, {banner, {words[0], ocr_test::kLatinFont, 30, 2600, 260}});

  test_support::FakeEnv clock;  // elapsedMs stays 0
  engine::RecognitionHooks one_by_one;
  // The hook leaves the boxes as they are. It is set for this run alone, so the runs differ in the
  // hook and in the thread count, 1 against 6.
  one_by_one.boxes_detected = [](std::vector<engine::OcrBox>&) {};
  one_by_one.line_threads = 1;
  engine::RecognitionHooks concurrent;
  concurrent.line_threads = 6;
  const auto& models = ocr_test::engine_of(ocr_test::kPackage);
  for (const char* name : {"dense.png", "tall.png", "wide.png"}) {
    const auto bytes = ocr_test::file_bytes(dir_.path() / name);
    auto sequential = engine::recognize_text(models, bytes, cancel_, clock, one_by_one);
    ASSERT_TRUE(sequential) << name << ": " << sequential.error();
    // Two readings that found nothing would agree as well, so at least two lines are required.
    EXPECT_GE(sequential->lines.size(), 2u) << name;
    auto many = engine::recognize_text(models, bytes, cancel_, clock, concurrent);
    ASSERT_TRUE(many) << name << ": " << many.error();
    EXPECT_EQ(engine::ocr_result_json(*many).value(), engine::ocr_result_json(*sequential).value()) << name;
  }
}

}  // namespace
