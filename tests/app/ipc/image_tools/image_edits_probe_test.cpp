// The stitching, crop and colour replacement commands through the probe's command layer, in this
// process: arguments read in their order with their ranges, the conversion
// guard taken by stitching alone, and the answers' key order.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <sstream>
#include <streambuf>
#include <string>

#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/image/image_fixtures.h"
#include "payload/json.h"
#include "probe.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;

// Drives the picture commands through a probe built inside the test process and compares the
// answer lines with expected text. The fixture makes two one-colour pictures, and stitch_args
// gives a valid request that a test then alters where it needs to. Progress events land in the
// sink handed to the probe, so a test reads them there after the call. Because probe and test
// share a process, a test can hold the conversion guard itself, and LineHook can step into a
// running stitch at a chosen event.
class ImageEditsProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two widths differ on purpose of the arithmetic: a vertical stitch has to rescale the
    // second picture, and the expected sizes in the tests rest on these numbers.
    image_test::run_tool("convert", {"-size", "40x30", "xc:red", a.string()});
    image_test::run_tool("convert", {"-size", "20x10", "xc:blue", b.string()});
  }

  std::string call(const std::string& command, const Json& args) {
    return ipc_probe::answer_line(probe.app().invoke("main", command, args));
  }
  static std::string error(std::string_view text) { return Json{{"error", text}}.dump(); }

  Json stitch_args() const {
    // A null outputName leaves the choice to the command, which then writes stitched_image.png.
    return Json{{"inputPaths", {a.string(), b.string()}},
                {"outputDir", out.string()},
                {"outputName", nullptr},
                {"mode", "vertical"},
                {"reference", "first"},
                {"spacingPx", 4},
                {"scalePercent", 50},
                {"format", "png"},
                {"jpegQuality", 90},
                {"backgroundRgba", "ffffffff"}};
  }

  test_support::TempHome home{"image-edits-probe"};
  fs::path a = home.documents() / "a.png";
  fs::path b = home.documents() / "b.png";
  fs::path out = home.documents() / "out";
  std::ostringstream sink;
  // Must stay below home and sink: it is built from both, so they have to exist before it and
  // outlive it.
  ipc_probe::Probe probe{sink, ipc_probe::ProbeOptions{nullptr, &home.env(), nullptr}};
};

TEST_F(ImageEditsProbe, StitchAnswersItsResultInFieldOrder) {
  // The first picture sets the width. 40x30 at 50 percent is 20x15, and 20x10 is brought to the
  // same width, giving 20x10. The spacing of 4 is added unscaled, so the height is 15 + 4 + 10 =
  // 29.
  EXPECT_EQ(call("stitch_images", stitch_args()), R"({"ok":{"output_path":")" + (out / "stitched_image.png").string() +
                                                      R"(","width":20,"height":29,"count":2,"format":"PNG"}})");
  // The request holds no job id, and the event carries "desktop" in its place.
  EXPECT_NE(
      sink.str().find(R"({"event":"image-stitch-progress","target":null,"payload":{"current":2,"jobId":"desktop",)"
                      R"("percent":100,"phase":"complete","total":2}})"),
      std::string::npos)
      << sink.str();
}

TEST_F(ImageEditsProbe, QualityIsReadInItsRangeThenCheckedByTheEngine) {
  // Too large, negative and fractional values fail while the arguments are read, so the answer
  // names the key and the command.
  for (const Json& bad : {Json(300), Json(-1), Json(2.5)}) {
    Json args = stitch_args();
    args["jpegQuality"] = bad;
    const std::string answer = call("stitch_images", args);
    EXPECT_NE(answer.find("invalid args `jpegQuality` for command `stitch_images`: "), std::string::npos) << answer;
  }
  // Keys are read in their order: the first bad one is named.
  Json both = stitch_args();
  // In the alphabet jpegQuality comes before spacingPx, so an answer naming spacingPx shows that
  // the command's own reading order decides.
  both["jpegQuality"] = 300;
  both["spacingPx"] = -3;
  EXPECT_NE(call("stitch_images", both).find("invalid args `spacingPx`"), std::string::npos);
  Json low = stitch_args();
  low["jpegQuality"] = 30;
  // 30 can be read as a quality, so the refusal comes from the stitching rules and has their error
  // code instead of the "invalid args" text.
  EXPECT_EQ(call("stitch_images", low), error("image-stitch:invalid-settings"));
  EXPECT_FALSE(fs::exists(out / "stitched_image.png"));
}

TEST_F(ImageEditsProbe, OnlyStitchingWaitsForTheConversionGuard) {
  auto guard = native_runtime::core::conversion::begin_conversion();
  ASSERT_TRUE(guard);
  // Empties the sink so that the check for no event covers just the refused call.
  sink.str("");
  EXPECT_EQ(call("stitch_images", stitch_args()), error("Another file conversion is already in progress"));
  EXPECT_EQ(sink.str(), "") << "no event";
  // The output folder is still missing, so the refusal comes before the command touches the disk.
  EXPECT_FALSE(fs::exists(out));

  // The guard is still held here; inspecting and cropping must succeed in spite of it.
  const std::string inspected = call("inspect_image_stitch_inputs", {{"inputPaths", {a.string()}}});
  EXPECT_TRUE(
      inspected.starts_with(R"({"ok":[{"path":")" + a.string() +
                            R"(","name":"a.png","width":40,"height":30,"thumbnail_data_url":"data:image/png;base64,)"))
      << inspected.substr(0, 200);
  EXPECT_NE(inspected.find(R"(","preview_data_url":"data:image/png;base64,)"), std::string::npos);

  // The answer keeps the 10x5 of the crop although the rotation is 90, so the crop size is that of
  // the finished picture. " Jpg " is trimmed and read in any case, and the null name becomes the
  // input's stem plus "_crop".
  const std::string cropped = call("crop_image", {{"inputPath", a.string()},
                                                  {"outputDir", out.string()},
                                                  {"outputName", nullptr},
                                                  {"cropX", 1},
                                                  {"cropY", 2},
                                                  {"cropWidth", 10},
                                                  {"cropHeight", 5},
                                                  {"rotation", 90},
                                                  {"flipHorizontal", true},
                                                  {"flipVertical", false},
                                                  {"format", " Jpg "},
                                                  {"jpegQuality", 80},
                                                  {"backgroundRgba", "#000000ff"}});
  // Has to stop the test on failure, since fs::file_size below throws for a missing file.
  ASSERT_TRUE(fs::exists(out / "a_crop.jpg")) << cropped;
  EXPECT_EQ(cropped, R"({"ok":{"output_path":")" + (out / "a_crop.jpg").string() +
                         R"(","width":10,"height":5,"bytes":)" + std::to_string(fs::file_size(out / "a_crop.jpg")) +
                         R"(,"format":"JPG"}})");
  guard.reset();
  // The same request that was refused above now passes, so the held guard was the sole obstacle.
  EXPECT_TRUE(call("stitch_images", stitch_args()).starts_with(R"({"ok":)"));
}

// Calls `on_line` with each line the probe writes, from the writing thread.
class LineHook : public std::streambuf {
 public:
  std::function<void(const std::string&)> on_line;

 protected:
  // No put area is set up, so the characters arrive here one by one. Returning eof would put the
  // stream into a failed state, which is why the eof case answers 0.
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    if (c != '\n') {
      line_ += static_cast<char>(c);
    } else {
      // Runs inside the write itself: the writer goes on when the callback returns. The newline is
      // not part of the line passed on.
      if (on_line) on_line(line_);
      line_.clear();
    }
    return c;
  }

 private:
  std::string line_;
};

TEST_F(ImageEditsProbe, CancelConvertStopsAStitchAndTheNextOneStartsAtOnce) {
  LineHook hook;
  std::ostream hooked(&hook);
  ipc_probe::Probe own{hooked, ipc_probe::ProbeOptions{nullptr, &home.env(), nullptr}};
  bool cancelled = false;
  hook.on_line = [&](const std::string& line) {
    // The hook stays installed for the second stitch, so the flag also keeps that one from being
    // cancelled.
    if (cancelled || line.find(R"("phase":"compose")") == std::string::npos) return;
    cancelled = true;
    // From another thread, as the page's call would come.
    auto answer = std::async(std::launch::async, [&] {
      return ipc_probe::answer_line(own.app().invoke("main", "cancel_convert", Json::object()));
    });
    // Waiting here holds the stitch at its compose event until the cancel has been answered, so
    // the outcome does not depend on timing. It also means cancel_convert must answer without
    // waiting for the stitch to end.
    EXPECT_EQ(answer.get(), R"({"ok":null})");
  };
  EXPECT_EQ(ipc_probe::answer_line(own.app().invoke("main", "stitch_images", stitch_args())),
            error("image-stitch:cancelled"));
  EXPECT_TRUE(cancelled);
  // A cancelled stitch leaves nothing in the output folder, finished or partial.
  EXPECT_TRUE(test_support::folder_names(out).empty());
  // The earlier cancel must not carry over, and the guard must be free again by the time the
  // cancelled call has answered.
  EXPECT_TRUE(
      ipc_probe::answer_line(own.app().invoke("main", "stitch_images", stitch_args())).starts_with(R"({"ok":)"));
}

TEST_F(ImageEditsProbe, ColourReplacementReportsOnlyUnderARealId) {
  Json args{{"inputPath", a.string()},
            {"outputDir", out.string()},
            {"outputName", "red"},
            {"sourceRgb", {255, 0, 0}},
            {"targetRgb", {0, 255, 0}},
            {"threshold", 5.0},
            {"seedX", 0},
            {"seedY", 0},
            {"smart", true},
            {"softness", 0.0},
            {"preserveLuminance", false},
            {"format", "bmp"},
            {"jpegQuality", 50},
            {"operationId", "   "}};
  sink.str("");
  const std::string answer = call("export_replaced_image", args);
  // The picture is red all over and the source colour is red, so the count of changed pixels is 40
  // x 30 = 1200.
  EXPECT_EQ(answer, R"({"ok":{"output_path":")" + (out / "red.bmp").string() + R"(","width":40,"height":30,"bytes":)" +
                        std::to_string(fs::file_size(out / "red.bmp")) + R"(,"format":"BMP","changed_pixels":1200}})");
  EXPECT_EQ(sink.str(), "") << "a blank id is no id";

  args["operationId"] = "colour-1";
  // red.bmp exists from the first call, so the second takes the next free name, red_1.bmp, and
  // does not overwrite it.
  EXPECT_TRUE(
      call("export_replaced_image", args).starts_with(R"({"ok":{"output_path":")" + (out / "red_1.bmp").string()));
  // The byte fields carry the pixel count here, 1200, and not the size of the file.
  EXPECT_NE(sink.str().find(R"("payload":{"operation_id":"colour-1","phase":"complete","percent":100,)"
                            R"("processed_bytes":1200,"total_bytes":1200}})"),
            std::string::npos)
      << sink.str();
  args["operationId"] = "bad id";
  EXPECT_EQ(call("export_replaced_image", args), error("tool-operation:invalid-id"));
  // Clears the bad id first, or its error could hide the one about the colour.
  args["operationId"] = nullptr;
  args["sourceRgb"] = {256, 0, 0};
  EXPECT_NE(call("export_replaced_image", args).find("invalid args `sourceRgb`"), std::string::npos);
  // Four values within the byte range can be read as a list; the wrong length is then refused by
  // the replacement's own rules, with a different error.
  args["sourceRgb"] = {255, 0, 0, 0};
  EXPECT_EQ(call("export_replaced_image", args), error("color-replace:invalid-options"));
}

}  // namespace
