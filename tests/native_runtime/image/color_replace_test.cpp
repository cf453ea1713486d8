// Colour replacement against an independent numpy reference of the same
// formulas, the soft band, the smart region's connectivity, transparency,
// the checks in their order, progress phases and cancellation.
#include "native_runtime/image/color_replace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "image_codec/image.h"
#include "native_runtime/image/hooked_env.h"
#include "native_runtime/image/image_fixtures.h"
#include "native_runtime/image/image_input.h"
#include "payload/json.h"
#include "support/file_text.h"
#include "support/png_builder.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace codec = image_codec;
using namespace native_runtime::image;
using image_test::run_tool;

const std::string kPython = "/usr/bin/python3";
const std::string kReference = std::string(PLOVARIX_SOURCE_DIR) + "/tests/native_runtime/image/color_replace_reference.py";

using core_emit = native_runtime::core::conversion::EmitEvent;

struct Rgba {
  std::uint8_t r, g, b, a;
};

// Test jobs run inside a temporary home: picture() writes a PNG, job() describes a valid
// replacement on it, and read() decodes what came out. reference() hands the same job to a Python
// script, so expect_close() compares two separate implementations.
class ColorReplace : public ::testing::Test {
 protected:
  // A PNG of the given RGBA pixels, rows top to bottom.
  fs::path picture(const std::string& name, std::uint32_t w, std::uint32_t h, const std::vector<Rgba>& pixels) {
    test_support::PngPicture p;
    // Colour type 6 is RGBA in PNG, so each pixel adds four samples; pixels must hold w times h
    // entries for the rows to come out right.
    p.width = w, p.height = h, p.colour_type = 6;
    for (const auto& px : pixels) p.samples.insert(p.samples.end(), {px.r, px.g, px.b, px.a});
    const fs::path path = dir / name;
    image_test::write_bytes(path, test_support::build_png(p));
    return path;
  }

  // The job is valid as it stands, and a test changes the fields it is about. It has no operation
  // id and no cancel flag, so progress stays silent until a test supplies an id. A given env takes
  // the place of the home's own.
  ColorReplaceJob job(const fs::path& input, os::Env* env = nullptr) {
    ColorReplaceJob j{env ? *env : home.env(), {emitter(), std::nullopt}, nullptr};
    j.input_path = input.string();
    j.output_dir = out.string();
    j.output_name = "recoloured";
    j.source_rgb = {120, 80, 60};
    j.target_rgb = {20, 200, 240};
    // With this threshold and softness the soft band is 10 * 50 / 100 = 5: a colour distance up to
    // 5 is replaced fully, one between 5 and 10 in part.
    j.threshold = 10;
    j.softness = 50;
    j.format = "png";
    j.jpeg_quality = 90;
    return j;
  }

  core_emit emitter();

  std::vector<Rgba> read(const std::string& path) {
    auto image = open_image_file(home.env(), path);
    EXPECT_TRUE(image) << image.error();
    const auto rgba = codec::to_rgba8(std::move(*image));
    std::vector<Rgba> out;
    for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
      out.push_back({rgba.pixels[i], rgba.pixels[i + 1], rgba.pixels[i + 2], rgba.pixels[i + 3]});
    }
    return out;
  }

  // The reference's pixels and changed count for the same job.
  std::pair<std::vector<Rgba>, std::uint64_t> reference(const ColorReplaceJob& j, std::uint32_t w, std::uint32_t h,
                                                        const std::vector<Rgba>& pixels) {
    // The script gets bare RGBA bytes without a header, which is why width and height travel as
    // arguments.
    std::string raw;
    for (const auto& px : pixels) raw += {char(px.r), char(px.g), char(px.b), char(px.a)};
    const fs::path in = home.tmp() / "in.rgba", result = home.tmp() / "out.rgba";
    test_support::write_text(in, raw);
    const auto n = [](auto v) { return std::to_string(v); };
    // Arguments are positional and must keep the order the script reads them in. The changed count
    // comes back as the returned text, which stoull parses below, and the pixels come back through
    // the result file.
    const std::string count = run_tool(
        kPython, {kReference, in.string(), n(w), n(h), result.string(), n(j.source_rgb[0]), n(j.source_rgb[1]),
                  n(j.source_rgb[2]), n(j.target_rgb[0]), n(j.target_rgb[1]), n(j.target_rgb[2]), n(j.threshold),
                  n(j.softness), j.smart ? "1" : "0", n(j.seed_x), n(j.seed_y), j.preserve_luminance ? "1" : "0"});
    const std::string bytes = test_support::read_text(result);
    std::vector<Rgba> out;
    // A trailing group of fewer than four bytes is left out; the size comparison in expect_close()
    // then reports the short result.
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
      out.push_back(
          {std::uint8_t(bytes[i]), std::uint8_t(bytes[i + 1]), std::uint8_t(bytes[i + 2]), std::uint8_t(bytes[i + 3])});
    }
    return {out, std::stoull(count)};
  }

  // Colour channels may differ by one step, which leaves room for rounding, while alpha must be
  // equal because a replacement does not touch it.
  static void expect_close(const std::vector<Rgba>& got, const std::vector<Rgba>& want, const std::string& what) {
    // The sizes must agree before the loop indexes both vectors. A failed ASSERT returns from this
    // helper alone, and the calling test runs on.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].r, want[i].r, 1) << what << " pixel " << i;
      EXPECT_NEAR(got[i].g, want[i].g, 1) << what << " pixel " << i;
      EXPECT_NEAR(got[i].b, want[i].b, 1) << what << " pixel " << i;
      EXPECT_EQ(got[i].a, want[i].a) << what << " pixel " << i;
    }
  }

  std::vector<std::string> out_names() const { return test_support::folder_names(out); }

  // Declared before the two paths because their initialisers call home, and members are
  // initialised in declaration order.
  test_support::TempHome home{"color-replace"};
  fs::path dir = home.documents();
  fs::path out = home.documents() / "out";
  // Both vectors grow together in emitter(), so an index into one is valid in the other. The
  // parsed form serves field checks, the raw text exact comparison including key order.
  std::vector<payload::Json> events;
  std::vector<std::string> raw_events;
  std::function<void(const payload::Json&)> on_event;
};

// The callback holds a pointer to the fixture and must not outlive it. It records the event first
// and calls on_event afterwards, so a hook finds its own event already at the back of the list.
core_emit ColorReplace::emitter() {
  return [this](std::string_view name, std::string_view payload) -> base::Status {
    EXPECT_EQ(name, "tool-operation-progress");
    raw_events.emplace_back(payload);
    events.push_back(payload::Json::parse(payload));
    // The hook runs before the emitter returns to the job, which lets a test raise the cancel flag
    // at an exact point of the work.
    if (on_event) on_event(events.back());
    return base::ok();
  };
}

// Colours around the source at many distances, some transparent.
std::vector<Rgba> spread(std::uint32_t w, std::uint32_t h) {
  std::vector<Rgba> pixels;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Column 3 is fully transparent and column 5 half transparent. The nearest pixel to the
      // source 120, 80, 60 is at x = 8, y = 10, where blue is 50 + 80 % 23 = 61, so no pixel
      // equals it exactly. Red fits a byte up to x = 75.
      pixels.push_back({std::uint8_t(104 + x * 2), std::uint8_t(70 + y), std::uint8_t(50 + (x * y) % 23),
                        std::uint8_t(x == 3 ? 0 : (x == 5 ? 128 : 255))});
    }
  }
  return pixels;
}

TEST(ColorReplaceFormulas, SoftBandAndLab) {
  // Threshold 10, softness 50: band 5, full up to 5, smoothstep to 10.
  EXPECT_EQ(color_match_weight(5.0f, 10, 50), 1.0f);
  // At the outer edge the weight would be zero, and that is reported as no match instead of a
  // match with weight 0.
  EXPECT_EQ(color_match_weight(10.0f, 10, 50), std::nullopt);
  EXPECT_EQ(color_match_weight(10.5f, 10, 50), std::nullopt);
  // Halfway through the band t is 0.5, and smoothstep gives 0.25 * (3 - 1) = 0.5.
  const float t = (10.0f - 7.5f) / 5.0f;
  EXPECT_FLOAT_EQ(*color_match_weight(7.5f, 10, 50), t * t * (3 - 2 * t));
  // Softness 0: the threshold itself still matches fully.
  EXPECT_EQ(color_match_weight(10.0f, 10, 0), 1.0f);
  // Threshold 0: only equal colours, fully, whatever the softness.
  EXPECT_EQ(color_match_weight(0.0f, 0, 100), 1.0f);
  // Even a tiny distance is refused here, since a threshold of 0 leaves no room for a band.
  EXPECT_EQ(color_match_weight(0.001f, 0, 100), std::nullopt);
  // The band never falls below 0.25.
  EXPECT_EQ(color_match_weight(0.75f, 1, 1), 1.0f) << "band 0.25, not 0.01: full up to 0.75";
  // Inside the band of 0.25, t = (1 - 0.9) / 0.25 = 0.4, which gives a weight of about 0.35.
  EXPECT_LT(*color_match_weight(0.9f, 1, 1), 1.0f);

  const auto table = srgb_linear_table();
  EXPECT_FLOAT_EQ(table[0], 0.0f);
  EXPECT_FLOAT_EQ(table[255], 1.0f);
  // White must land on L 100 with no colour cast; a reference white that does not fit the RGB
  // matrix would show up in the a and b values.
  const auto white = srgb_to_lab(255, 255, 255, table);
  EXPECT_NEAR(white[0], 100.0f, 0.01f);
  EXPECT_NEAR(white[1], 0.0f, 0.01f);
  EXPECT_NEAR(white[2], 0.0f, 0.01f);
  const auto red = srgb_to_lab(255, 0, 0, table);
  EXPECT_NEAR(red[0], 53.24f, 0.05f);
  EXPECT_NEAR(red[1], 80.09f, 0.05f);
  EXPECT_NEAR(red[2], 67.20f, 0.05f);
}

TEST_F(ColorReplace, MatchesTheNumpyReference) {
  const std::uint32_t w = 24, h = 20;
  const auto pixels = spread(w, h);
  const fs::path input = picture("spread.png", w, h, pixels);
  // The cases cross hard and soft edges, smart and global matching, and kept or replaced
  // luminance. The threshold 0 case changes nothing, because spread() holds no pixel equal to the
  // source. The seed 8, 10 lies on the pixel nearest to it.
  const struct {
    float threshold, softness;
    bool smart, preserve;
    std::uint32_t seed_x, seed_y;
  } cases[] = {
      {10, 50, false, false, 0, 0}, {10, 0, false, false, 0, 0},  {25, 80, false, true, 0, 0},
      {0, 30, false, false, 0, 0},  {18, 20, true, false, 8, 10}, {30, 100, true, true, 1, 1},
      {100, 0, false, true, 0, 0},
  };
  int index = 0;
  for (const auto& c : cases) {
    auto j = job(input);
    j.threshold = c.threshold, j.softness = c.softness, j.smart = c.smart, j.preserve_luminance = c.preserve;
    j.seed_x = c.seed_x, j.seed_y = c.seed_y;
    // A name per case keeps the outputs apart and labels the failure messages.
    j.output_name = "case" + std::to_string(index++);
    auto result = replace_image_color(j);
    ASSERT_TRUE(result) << result.error();
    // The reference takes its options from the very job that just ran, so the two sides cannot
    // drift apart when a case is edited.
    const auto [want, changed] = reference(j, w, h, pixels);
    const std::string what = j.output_name;
    EXPECT_EQ(result->changed_pixels, changed) << what;
    expect_close(read(result->output_path), want, what);
    EXPECT_EQ(result->width, w);
    EXPECT_EQ(result->height, h);
    EXPECT_EQ(result->format, "PNG");
    EXPECT_EQ(result->bytes, fs::file_size(result->output_path));
  }
}

TEST_F(ColorReplace, ExactMatchesAndTransparentPixels) {
  const std::vector<Rgba> pixels = {{120, 80, 60, 255}, {121, 80, 60, 255}, {120, 80, 60, 0}, {120, 80, 60, 9}};
  auto j = job(picture("four.png", 4, 1, pixels));
  j.threshold = 0;
  j.softness = 100;
  auto result = replace_image_color(j);
  ASSERT_TRUE(result) << result.error();
  // Pixels 0 and 3 count: both equal the source and have some alpha. An alpha of 9 is enough to be
  // recoloured, and it is kept as it was.
  EXPECT_EQ(result->changed_pixels, 2u);
  const auto got = read(result->output_path);
  EXPECT_EQ(got[0].g, 200);
  EXPECT_EQ(got[1].r, 121) << "one step away is not an exact match";
  EXPECT_EQ(got[2].r, 120) << "alpha 0 never changes";
  EXPECT_EQ(got[2].a, 0);
  EXPECT_EQ(got[3].b, 240);
  EXPECT_EQ(got[3].a, 9);

  // A transparent seed in smart mode: nothing changes, the file is still written.
  j.smart = true;
  j.seed_x = 2;
  j.output_name = "seeded";
  auto seeded = replace_image_color(j);
  ASSERT_TRUE(seeded) << seeded.error();
  EXPECT_EQ(seeded->changed_pixels, 0u);
  EXPECT_TRUE(fs::exists(out / "seeded.png"));

  // JPEG shows transparent parts as white.
  j.smart = false;
  j.format = "jpg";
  j.output_name = "flat";
  const fs::path clear = picture("clear.png", 16, 16, std::vector<Rgba>(256, {10, 10, 10, 0}));
  j.input_path = clear.string();
  auto flat = replace_image_color(j);
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(flat->format, "JPG");
  // These pixels are nearly black under alpha 0, so merely dropping the alpha would give about 10.
  // The bound is 250 and not 255 because JPEG is lossy.
  EXPECT_GE(read(flat->output_path)[100].r, 250);
}

TEST_F(ColorReplace, SmartRegionsAreEightConnected) {
  // M matches, . does not. The seed's area reaches the second only by a corner;
  // the third lies one row below it.
  const char* rows[] = {
      "MM....", "MM....", "..MM..", "......", "MMMMMM",
  };
  std::vector<Rgba> pixels;
  // Pixels are laid out row by row, so row r, column c is at r * 6 + c in the checks below. Black
  // is far outside the threshold of 10 and separates the areas.
  for (const char* row : rows) {
    for (const char* c = row; *c; ++c) pixels.push_back(*c == 'M' ? Rgba{120, 80, 60, 255} : Rgba{0, 0, 0, 255});
  }
  auto j = job(picture("areas.png", 6, 5, pixels));
  j.smart = true;
  auto result = replace_image_color(j);
  ASSERT_TRUE(result) << result.error();
  // Four pixels of the first block plus two of the second. With four-way neighbours the count
  // would stop at 4.
  EXPECT_EQ(result->changed_pixels, 6u);
  const auto got = read(result->output_path);
  EXPECT_EQ(got[2 * 6 + 3].g, 200) << "corner-touching area joined";
  EXPECT_EQ(got[4 * 6 + 0].g, 80) << "an area one row apart stays";
  j.smart = false;
  j.output_name = "all";
  // Without smart mode position does not matter: 4 + 2 + 6 matching pixels.
  EXPECT_EQ(replace_image_color(j)->changed_pixels, 12u);
}

TEST_F(ColorReplace, ChecksInTheirOrder) {
  const fs::path input = picture("small.png", 3, 2, std::vector<Rgba>(6, {1, 2, 3, 255}));
  // Each row spoils a single thing in an otherwise valid job. The picture is 3 by 2, so x = 3 and
  // y = 2 are the first seeds outside it. Seed and JPEG quality are checked even when smart mode
  // is off or the output is PNG.
  const struct {
    const char* what;
    std::function<void(ColorReplaceJob&)> change;
    const char* error;
  } cases[] = {
      {"no input", [&](ColorReplaceJob& j) { j.input_path = (dir / "none.png").string(); },
       "color-replace:invalid-input"},
      {"folder", [&](ColorReplaceJob& j) { j.output_dir = home.outside().string(); }, "color-replace:output-dir"},
      {"format", [](ColorReplaceJob& j) { j.format = "tif"; }, "color-replace:unsupported-format"},
      {"four channels", [](ColorReplaceJob& j) { j.source_rgb.push_back(1); }, "color-replace:invalid-options"},
      {"two channels", [](ColorReplaceJob& j) { j.target_rgb.pop_back(); }, "color-replace:invalid-options"},
      {"threshold", [](ColorReplaceJob& j) { j.threshold = 100.5f; }, "color-replace:invalid-options"},
      {"softness", [](ColorReplaceJob& j) { j.softness = -1; }, "color-replace:invalid-options"},
      {"quality 0 for png", [](ColorReplaceJob& j) { j.jpeg_quality = 0; }, "color-replace:invalid-options"},
      {"seed x", [](ColorReplaceJob& j) { j.seed_x = 3; }, "color-replace:invalid-seed"},
      {"seed y, not smart", [](ColorReplaceJob& j) { j.seed_y = 2, j.smart = false; }, "color-replace:invalid-seed"},
      {"name", [](ColorReplaceJob& j) { j.output_name = "x."; }, "color-replace:invalid-output-name"},
  };
  for (const auto& c : cases) {
    auto j = job(input);
    c.change(j);
    auto result = replace_image_color(j);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  // A refusal must come before anything is written, so the output folder has no entries after all
  // the rows.
  EXPECT_TRUE(out_names().empty());
}

TEST_F(ColorReplace, PhasesWithPixelCounts) {
  const fs::path input = picture("tiny.png", 5, 4, spread(5, 4));
  auto j = job(input);
  j.threshold = 100;
  j.progress.operation_id = "op-1";
  ASSERT_TRUE(replace_image_color(j));
  std::vector<std::string> phases;
  for (const auto& e : events) {
    EXPECT_EQ(e["operation_id"], "op-1");
    // Repeated events of one phase collapse into one entry, which leaves the order of the phases
    // to compare.
    if (phases.empty() || phases.back() != e["phase"]) phases.push_back(e["phase"]);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"analyze", "replace", "write", "complete"}));
  // The byte fields carry pixel counts here: 5 * 4 gives a total of 20.
  EXPECT_EQ(raw_events.front(),
            R"({"operation_id":"op-1","phase":"analyze","percent":0,"processed_bytes":0,"total_bytes":20})");
  // Fewer than 100 pixels: every opaque pixel reports in the analysis (x = 3 is transparent).
  int analysed = 0;
  for (const auto& e : events) analysed += e["phase"] == "analyze";
  // One opening event at 0 percent, then one for each opaque pixel: four rows of five, less the
  // transparent column, is 16.
  EXPECT_EQ(analysed, 1 + 16);
  // The position of the first write event also finds its raw text, since both lists are filled in
  // step.
  const auto write = std::find_if(events.begin(), events.end(), [](const auto& e) { return e["phase"] == "write"; });
  EXPECT_EQ(raw_events[write - events.begin()],
            R"({"operation_id":"op-1","phase":"write","percent":96,"processed_bytes":20,"total_bytes":20})");
  EXPECT_EQ(raw_events.back(),
            R"({"operation_id":"op-1","phase":"complete","percent":100,"processed_bytes":20,"total_bytes":20})");

  // Without an id nothing is sent.
  events.clear();
  j.progress.operation_id = std::nullopt;
  j.output_name = "quiet";
  ASSERT_TRUE(replace_image_color(j));
  EXPECT_TRUE(events.empty());
}

TEST_F(ColorReplace, CancelChecksStopUntilEncodingHasBeenChecked) {
  const fs::path input = picture("tiny.png", 5, 4, spread(5, 4));
  for (const std::string phase : {"analyze", "replace", "write"}) {
    auto j = job(input);
    j.progress.operation_id = "op-2";
    j.cancel = std::make_shared<std::atomic<bool>>(false);
    // The flag goes up from within the job's own progress event, so the next check after that
    // event has to stop it. Run for each phase in turn, this shows that a check follows all three
    // and that nothing is published.
    on_event = [&](const payload::Json& e) {
      if (e["phase"] == phase) j.cancel->store(true);
    };
    EXPECT_EQ(replace_image_color(j).error(), "tool-operation:cancelled") << phase;
    EXPECT_TRUE(out_names().empty()) << phase;
  }
  // A cancel after the check that follows encoding no longer stops the job.
  image_test::HookedEnv env(home.env());
  auto j = job(input, &env);
  j.cancel = std::make_shared<std::atomic<bool>>(false);
  // The flag is raised when the job asks the environment about the final output name, a point that
  // lies after the last check.
  env.on_info = [&](const fs::path& path) {
    if (path.filename() == "recoloured.png") j.cancel->store(true);
  };
  // The hook left over from the loop refers to that loop's job, which is gone by now, so it is
  // dropped before another job runs.
  on_event = nullptr;
  auto late = replace_image_color(j);
  ASSERT_TRUE(late) << late.error();
  // Proves that the hook did fire; without this the test would also pass if no cancel had ever
  // been raised.
  EXPECT_TRUE(j.cancel->load());
  EXPECT_TRUE(fs::exists(out / "recoloured.png"));
}

}  // namespace
