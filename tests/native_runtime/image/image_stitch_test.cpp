// Stitching: the layout's arithmetic, the run's checks in their order, the
// pictures on the canvas, the output formats and names, progress, stops, the
// memory budget, and the previews of the inputs.
#include "native_runtime/image/image_stitch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_codec/decode.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/image/image_fixtures.h"
#include "native_runtime/image/output_road_jobs.h"
#include "native_runtime/image/image_input.h"
#include "native_runtime/image/pixel_budget.h"
#include "native_runtime/image/stitch_layout.h"
#include "payload/base64.h"
#include "payload/json.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace codec = image_codec;
namespace conversion = native_runtime::core::conversion;
using namespace native_runtime::image;
using codec::ImageSize;
using image_test::run_tool;

// Turns a braced list into a vector, so that a case can be written inside the call.
std::vector<ImageSize> sizes(std::initializer_list<ImageSize> list) { return list; }

// The first picture sets the shared width of 100, so 50x100 doubles to 100x200. The canvas is 300
// + 20 + 200 = 520 high, and the second picture starts below the first and the gap, at 320.
TEST(StitchLayout, VerticalStackWithSpacing) {
  auto layout = plan_stitch_layout(sizes({{100, 300}, {50, 100}}), "vertical", "first", 20, 100);
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(layout->sizes[1].width, 100u);
  EXPECT_EQ(layout->sizes[1].height, 200u);
  EXPECT_EQ(layout->canvas_width, 100u);
  EXPECT_EQ(layout->canvas_height, 520u);
  const auto at = stitch_positions(*layout, "vertical", 20);
  EXPECT_EQ(at[0].y, 0u);
  EXPECT_EQ(at[1].y, 320u);
  EXPECT_EQ(at[1].x, 0u);
}

// Goes through the choice of reference, the rounding, the grid's cells and the limits, on sizes
// alone; no picture is read.
TEST(StitchLayout, ReferencesGridsAndLimits) {
  // "largest" at 100 %: the narrower picture is enlarged.
  auto largest = plan_stitch_layout(sizes({{400, 100}, {800, 100}}), "vertical", "largest", 0, 100);
  EXPECT_EQ(largest->sizes[0].width, 800u);
  EXPECT_EQ(largest->sizes[0].height, 200u);
  EXPECT_EQ(largest->sizes[1].width, 800u);
  auto smallest = plan_stitch_layout(sizes({{400, 100}, {800, 100}}), "vertical", "smallest", 0, 50);
  // The scale applies to the reference edge: 50 % of the narrower width, 400, is 200.
  EXPECT_EQ(smallest->canvas_width, 200u);
  // 10 % of an edge of 4 rounds to 0, raised to 1.
  auto tiny = plan_stitch_layout(sizes({{4, 4}, {4, 8}}), "vertical", "first", 0, 10);
  EXPECT_EQ(tiny->sizes[0].width, 1u);
  // The other edge follows the width after it was raised to 1: 8 * 1 / 4 = 2. Taken from the
  // unrounded 0.4 it would be 0.8 and end up as 1.
  EXPECT_EQ(tiny->sizes[1].height, 2u);
  // Side by side shares the height.
  auto row = plan_stitch_layout(sizes({{300, 100}, {100, 200}}), "horizontal", "first", 5, 100);
  // 100x200 is halved to the shared height of 100, so the row is 300 + 5 + 50 = 355 wide and the
  // second picture starts at 305.
  EXPECT_EQ(row->sizes[1].width, 50u);
  EXPECT_EQ(row->canvas_width, 355u);
  EXPECT_EQ(row->canvas_height, 100u);
  EXPECT_EQ(stitch_positions(*row, "horizontal", 5)[1].x, 305u);

  std::vector<ImageSize> nine(9, {40, 20});
  // Index 4 is the middle cell, and its picture is the only one 40 high. The rows above and below
  // still become 40 high, as the canvas height shows.
  nine[4] = {40, 40};
  auto grid = plan_stitch_layout(nine, "grid-3", "first", 7, 100);
  ASSERT_TRUE(grid) << grid.error();
  EXPECT_EQ(grid->canvas_width, 3u * 40 + 2 * 7);
  EXPECT_EQ(grid->canvas_height, 3u * 40 + 2 * 7);
  const auto cells = stitch_positions(*grid, "grid-3", 7);
  // Index 5 is row 1, column 2. A step is 40 + 7 = 47, so x is 94; the picture is 20 high in a row
  // of 40, which moves it down by 10 to y = 57.
  EXPECT_EQ(cells[5].x, 2u * 47);
  EXPECT_EQ(cells[5].y, 47u + 10) << "centred in a row as high as the tallest";
  EXPECT_EQ(cells[4].y, 47u);
  // Nine pictures fill grid-3, and eight are refused instead of leaving a cell empty.
  EXPECT_EQ(plan_stitch_layout(std::vector<ImageSize>(8, {4, 4}), "grid-3", "first", 0, 100).error(),
            "image-stitch:invalid-grid-count");
  EXPECT_EQ(parse_grid_columns("grid-5"), 5u);
  EXPECT_EQ(parse_grid_columns("grid-6"), std::nullopt);

  // The longest canvas edge is 65535: 32768 + 32767 just fits, and one pixel more is refused.
  EXPECT_TRUE(plan_stitch_layout(sizes({{32768, 10}, {32767, 10}}), "horizontal", "first", 0, 100));
  EXPECT_EQ(plan_stitch_layout(sizes({{32768, 10}, {32768, 10}}), "horizontal", "first", 0, 100).error(),
            "image-stitch:output-too-large");
  EXPECT_EQ(plan_stitch_layout(sizes({{10, 10}, {65536, 10}}), "horizontal", "first", 0, 100).error(),
            "image-stitch:output-too-large");
  // The width is already the wanted 1, so the height stays 70000, which is over the limit for a
  // single picture too.
  EXPECT_EQ(scale_stitch_input_size({1, 70000}, true, 1).error(), "image-stitch:output-too-large");

  // Each row breaks one rule: mode and reference are case-sensitive, spacing of 501 is too wide, a
  // scale must lie from 10 to 100, no edge may be zero, and one picture is too few.
  const struct {
    std::vector<ImageSize> sizes;
    const char* mode;
    const char* reference;
    std::uint32_t spacing, scale;
  } refused[] = {
      {{{4, 4}, {4, 4}}, "Vertical", "first", 0, 100},   {{{4, 4}, {4, 4}}, "vertical", "First", 0, 100},
      {{{4, 4}, {4, 4}}, "vertical", "first", 501, 100}, {{{4, 4}, {4, 4}}, "vertical", "first", 0, 9},
      {{{4, 4}, {4, 4}}, "vertical", "first", 0, 101},   {{{4, 4}, {0, 4}}, "vertical", "first", 0, 100},
      {{{4, 4}}, "vertical", "first", 0, 100},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(plan_stitch_layout(c.sizes, c.mode, c.reference, c.spacing, c.scale).error(),
              "image-stitch:invalid-settings")
        << c.mode << " " << c.reference << " " << c.spacing << " " << c.scale;
  }
}

// Runs whole stitches in a fresh temporary home. Inputs are made in its documents folder and
// results go to "out" below it, which no test needs to create first. Progress payloads collect in
// events, across runs, until a test clears them.
class Stitch : public ::testing::Test {
 protected:
  // The stop flag is shared by the whole process. It is cleared on both sides, so a stop asked for
  // in one test cannot cancel a run in the next.
  void SetUp() override { conversion::CONVERSION_CANCEL.store(false); }
  void TearDown() override { conversion::CONVERSION_CANCEL.store(false); }

  // Has ImageMagick draw one plain colour; the size is text such as "32x24", and the name's
  // extension picks the file format.
  fs::path solid(const std::string& name, const std::string& size, const std::string& colour) {
    const fs::path path = dir / name;
    run_tool("convert", {"-size", size, "xc:" + colour, path.string()});
    return path;
  }

  StitchRequest request(const std::vector<fs::path>& inputs) { return image_test::stitch_request(inputs, out); }

  base::Result<StitchResult> run(const StitchRequest& r) { return run_image_stitch(host, r); }

  std::vector<std::string> out_names() const { return test_support::folder_names(out); }

  // Reads a result back and widens it to four 8-bit channels, the layout rgba_at counts on. A
  // failed read is reported here and gives an empty image.
  codec::DecodedImage decoded(const std::string& path) {
    auto image = open_image_file(home.env(), path);
    EXPECT_TRUE(image) << image.error();
    return image ? codec::to_rgba8(std::move(*image)) : codec::DecodedImage{};
  }

  // Rows follow each other without padding: in a picture 32 wide, (16, 32) starts at byte (32 * 32
  // + 16) * 4 = 4160. The point must lie inside the picture.
  static std::vector<int> rgba_at(const codec::DecodedImage& image, std::uint32_t x, std::uint32_t y) {
    const auto* p = image.pixels.data() + (std::size_t(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }

  // Members are initialised in this order, and dir, out and host all use home, so home must stay
  // first.
  test_support::TempHome home{"stitch"};
  fs::path dir = home.documents();
  fs::path out = home.documents() / "out";
  std::vector<std::string> events;
  std::function<void(const std::string&)> on_event;
  StitchHost host{home.env(),
                  [this](std::string_view name, std::string_view payload) -> base::Status {
                    EXPECT_EQ(name, "image-stitch-progress");
                    events.emplace_back(payload);
                    // The payload is stored before the hook runs, on the stitching call's own
                    // path, so a test can act at an exact point of the run.
                    if (on_event) on_event(events.back());
                    return base::ok();
                  },
                  nullptr};
};

// Blue is halved to 32x8 to match red's width. Rows 0 to 23 are red, 24 to 39 the gap and 40 to 47
// blue, so the probes at 12, 32 and 44 fall well inside each part.
TEST_F(Stitch, GapsFollowTheBackgroundInEveryFormat) {
  const auto red = solid("red.png", "32x24", "red");
  const auto blue = solid("blue.png", "64x16", "blue");
  auto r = request({red, blue});
  r.spacing_px = 16;
  for (const std::string format : {"png", "webp", "jpg"}) {
    r.format = format;
    auto result = run(r);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->output_path, (out / ("stitched_image." + format)).string());
    EXPECT_EQ(result->width, 32u);
    EXPECT_EQ(result->height, 24u + 16 + 8);
    EXPECT_EQ(result->count, 2u);
    const auto image = decoded(result->output_path);
    const auto gap = rgba_at(image, 16, 32);
    // JPEG has no alpha and loses some precision: the transparent gap turns black, the decoded
    // alpha is 255, and the colours are compared with some slack.
    if (format == "jpg") {
      EXPECT_EQ(result->format, "JPG");
      EXPECT_LE(gap[0] + gap[1] + gap[2], 30) << "opaque black";
      EXPECT_EQ(gap[3], 255);
      EXPECT_GE(rgba_at(image, 16, 12)[0], 200);
    } else {
      EXPECT_EQ(gap[3], 0) << format;
      EXPECT_EQ(rgba_at(image, 16, 12), (std::vector<int>{255, 0, 0, 255})) << format;
      EXPECT_EQ(rgba_at(image, 16, 44), (std::vector<int>{0, 0, 255, 255})) << format;
    }
  }
  // Names come back sorted, not in the order written. The exact list also shows that no temporary
  // file stays behind.
  EXPECT_EQ(out_names(), (std::vector<std::string>{"stitched_image.jpg", "stitched_image.png", "stitched_image.webp"}));
}

// Blue at about half alpha over opaque red: with alpha 128, red keeps 255 * 127 / 255 = 127 and
// blue gets 128. The result is opaque because the background is.
TEST_F(Stitch, HalfTransparentPicturesBlendOverTheBackground) {
  const fs::path veil = dir / "veil.png";
  run_tool("convert", {"-size", "2x2", "xc:rgba(0,0,255,0.5)", veil.string()});
  auto r = request({veil, veil});
  // The second input must be another file, since the same path given twice is refused.
  r.input_paths[1] = solid("white.png", "2x2", "white").string();
  r.background_rgba = "#FF0000FF";
  auto result = run(r);
  ASSERT_TRUE(result) << result.error();
  const auto px = rgba_at(decoded(result->output_path), 0, 0);
  EXPECT_NEAR(px[0], 127, 2);
  EXPECT_EQ(px[1], 0);
  EXPECT_NEAR(px[2], 128, 2);
  EXPECT_EQ(px[3], 255);
}

// Each case changes one thing in a request that is otherwise valid. The JPEG quality is checked
// even when the output is PNG, and grid-2 fails because two pictures do not fill its four cells.
TEST_F(Stitch, SettingsAreCheckedBeforeAnyOutput) {
  const auto a = solid("a.png", "4x4", "red");
  const auto b = solid("b.png", "4x4", "blue");
  const struct {
    const char* what;
    std::function<void(StitchRequest&)> change;
    // Where this is empty, any refusal will do and its text is not compared.
    std::string error;
  } cases[] = {
      {"one input", [&](StitchRequest& r) { r.input_paths.pop_back(); }, "image-stitch:invalid-settings"},
      {"quality 59 for png", [](StitchRequest& r) { r.jpeg_quality = 59; }, "image-stitch:invalid-settings"},
      {"quality 30", [](StitchRequest& r) { r.jpeg_quality = 30; }, "image-stitch:invalid-settings"},
      {"jpeg", [](StitchRequest& r) { r.format = "jpeg"; }, "image-stitch:invalid-settings"},
      {"PNG", [](StitchRequest& r) { r.format = "PNG"; }, "image-stitch:invalid-settings"},
      {"Vertical", [](StitchRequest& r) { r.mode = "Vertical"; }, "image-stitch:invalid-settings"},
      {"First", [](StitchRequest& r) { r.reference = "First"; }, "image-stitch:invalid-settings"},
      {"background", [](StitchRequest& r) { r.background_rgba = "fff"; }, "image-stitch:invalid-background"},
      {"grid", [](StitchRequest& r) { r.mode = "grid-2"; }, "image-stitch:invalid-grid-count"},
      {"no inputs", [](StitchRequest& r) { r.input_paths.clear(); }, "Select at least one image file"},
      {"twice", [&](StitchRequest& r) { r.input_paths[1] = a.string(); }, ""},
  };
  for (const auto& c : cases) {
    auto r = request({a, b});
    c.change(r);
    auto result = run(r);
    ASSERT_FALSE(result) << c.what;
    if (!c.error.empty()) EXPECT_EQ(result.error(), c.error) << c.what;
  }
  EXPECT_TRUE(out_names().empty());
}

// The output name is judged late. The last event is the one for encoding, so the pictures were
// already composed, yet nothing reaches the folder.
TEST_F(Stitch, RefusedNamesAreFoundAfterEncodingAndLeaveNothing) {
  const auto a = solid("a.png", "4x4", "red");
  const auto b = solid("b.png", "4x4", "blue");
  // A colon, a final dot, device names with an extension after them, and a name of 97 characters.
  for (const std::string& name : std::vector<std::string>{"a:b", "x.", "lpt1.txt", "con.final", std::string(97, 'n')}) {
    events.clear();
    auto r = request({a, b});
    r.output_name = name;
    EXPECT_EQ(run(r).error(), "image-stitch:invalid-output-name") << name;
    EXPECT_NE(events.back().find(R"("phase":"encode")"), std::string::npos) << name;
  }
  EXPECT_TRUE(out_names().empty());
}

TEST_F(Stitch, NamesNeverReplaceAndProgressIsSorted) {
  const auto a = solid("a.png", "4x4", "red");
  const auto b = solid("b.png", "4x4", "blue");
  fs::create_directories(out);
  test_support::write_text(out / "stitched_image.png", "mine");
  auto r = request({a, b});
  // The default name is taken, so the result gets a numbered one and the existing file keeps its
  // text.
  EXPECT_EQ(run(r)->output_path, (out / "stitched_image_1.png").string());
  EXPECT_EQ(test_support::read_text(out / "stitched_image.png"), "mine");
  // Spaces around a given name are dropped.
  r.output_name = "  report  ";
  EXPECT_EQ(run(r)->output_path, (out / "report.png").string());

  events.clear();
  r.output_name = std::nullopt;
  ASSERT_TRUE(run(r));
  // Builds the full payload, so key order and spacing count as well. Without a job id of its own,
  // a run reports "desktop".
  const auto line = [](const char* phase, int current, int percent) {
    return std::string(R"({"current":)") + std::to_string(current) + R"(,"jobId":"desktop","percent":)" +
           std::to_string(percent) + R"(,"phase":")" + phase + R"(","total":2})";
  };
  // With two inputs, inspection gives 10 + 15 * 1 / 2 = 17, rounded down, then 25. Composition
  // gives 25 + 30 = 55, then 85. The other phases have fixed percentages.
  EXPECT_EQ(events, (std::vector<std::string>{line("prepare", 0, 2), line("inspect", 1, 17), line("inspect", 2, 25),
                                              line("compose", 1, 55), line("compose", 2, 85), line("encode", 2, 88),
                                              line("complete", 2, 100)}));
  events.clear();
  r.job_id = "job-7";
  ASSERT_TRUE(run(r));
  for (const auto& e : events) EXPECT_NE(e.find(R"("jobId":"job-7")"), std::string::npos) << e;

  // Three inputs: 10 + ⌊15i/3⌋ and 25 + ⌊60j/3⌋.
  events.clear();
  r = request({a, b, solid("c.png", "4x4", "lime")});
  ASSERT_TRUE(run(r));
  std::vector<int> percents;
  // Parsed this time, since only the percentages matter here.
  for (const auto& e : events) percents.push_back(payload::Json::parse(e)["percent"].get<int>());
  EXPECT_EQ(percents, (std::vector<int>{2, 15, 20, 25, 45, 65, 85, 88, 100}));
}

TEST_F(Stitch, AStopDuringCompositionLeavesNoFile) {
  const auto a = solid("a.png", "4x4", "red");
  const auto b = solid("b.png", "4x4", "blue");
  // The stop is requested while the first composition event is being delivered, so the run has to
  // notice it before the second picture's event.
  on_event = [](const std::string& e) {
    if (e.find(R"("phase":"compose")") != std::string::npos) conversion::request_conversion_stop();
  };
  EXPECT_EQ(run(request({a, b})).error(), "image-stitch:cancelled");
  EXPECT_TRUE(out_names().empty());
  EXPECT_EQ(events.size(), 4u) << "prepare, two inspections, one composition";
}

// Finds the limit from both sides. A one-pixel gap makes the canvas 1000 x 10001 = 10,001,000
// pixels, which is refused; without the gap it is exactly 10,000,000 and passes.
TEST_F(Stitch, TheCanvasMustFitThePixelBudget) {
  // Replaces the budget with one worked out from a fixed amount, so the outcome does not depend on
  // the machine's free memory.
  host.pixel_budget = [] { return pixel_budget_for(120'000'000); };
  const auto a = solid("a.png", "1000x5000", "gray");
  const auto b = solid("b.png", "1000x5000", "navy");
  auto r = request({a, b});
  r.spacing_px = 1;
  EXPECT_EQ(run(r).error(), "image-stitch:output-too-large-for-memory");
  EXPECT_FALSE(fs::exists(out / "stitched_image.png"));
  r.spacing_px = 0;
  auto exact = run(r);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(std::uint64_t(exact->width) * exact->height, 10'000'000u);
}

// Both previews are enlarged until the longer edge fills the box, 180 or 960, and keep their
// proportions: 100x50 becomes 180x90 and 30x60 becomes 90x180.
TEST_F(Stitch, PreviewsFitTheirBoxes) {
  const auto wide = solid("wide.png", "100x50", "orange");
  const auto tall = solid("tall.png", "30x60", "teal");
  auto previews = inspect_stitch_inputs_blocking(home.env(), {wide.string(), tall.string()});
  ASSERT_TRUE(previews) << previews.error();
  ASSERT_EQ(previews->size(), 2u);
  // Decodes the data URL and reads the size from the PNG itself. If the header cannot be read, the
  // error text is returned and shows up in the failed comparison.
  const auto size_of = [](const std::string& url) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(url.starts_with(prefix));
    auto bytes = payload::decode_base64_standard(url.substr(prefix.size()));
    EXPECT_TRUE(bytes);
    auto header = codec::read_oriented_image_size(*bytes, codec::ImageFormat::Png);
    return header ? std::to_string(header->width) + "x" + std::to_string(header->height) : header.error();
  };
  // The results keep the order of the inputs, and the width and height are those of the source,
  // not of a preview.
  const auto& first = (*previews)[0];
  EXPECT_EQ(first.path, wide.string());
  EXPECT_EQ(first.name, "wide.png");
  EXPECT_EQ(first.width, 100u);
  EXPECT_EQ(first.height, 50u);
  EXPECT_EQ(size_of(first.thumbnail_data_url), "180x90");
  EXPECT_EQ(size_of(first.preview_data_url), "960x480");
  EXPECT_EQ(size_of((*previews)[1].thumbnail_data_url), "90x180");
  EXPECT_EQ(inspect_stitch_inputs_blocking(home.env(), {}).error(), "Select at least one image file");
}

}  // namespace
