// The PDF-to-image export through the probe's command layer: pages written
// into a session, the export's answer in key order, the picture it writes,
// its progress, and the job id, guard and session handling of the command.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "image_codec/png.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/image/image_fixtures.h"
#include "native_runtime/image/pdf_pages/pdf_image_jobs.h"
#include "payload/json.h"
#include "probe.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;

// Creates a PDF-to-image session before each test, fills it with one-colour pages through the raw
// page write, and exports them with a request built by the fixture. The tests check the answer,
// the pixels, the names and the progress events in the sink. They also follow the session folder:
// a finished export removes it, as do a broken rule and a cancelled job, while a busy guard or a
// duplicate job id leaves it for another try.
class PdfExportProbe : public ::testing::Test {
 protected:
  // The probe is already built at this point, since members are initialised before SetUp; the
  // temporary folder must exist before the session is created in it.
  void SetUp() override {
    fs::create_directories(home.tmp());
    const Json created = Json::parse(call("create_pdf_to_image_session", Json::object()));
    session = created["ok"]["sessionId"].get<std::string>();
  }

  std::string call(const std::string& command, const Json& args) {
    return ipc_probe::answer_line(probe.app().invoke("main", command, args));
  }
  static std::string error(std::string_view text) { return Json{{"error", text}}.dump(); }

  // Page `number`, one colour all over.
  void write_page(std::uint32_t number, std::uint32_t width, std::uint32_t height, const std::string& colour) {
    const fs::path made = home.outside() / "page.png";
    fs::create_directories(made.parent_path());
    // The PNG32 prefix makes convert write 8-bit RGBA even for a plain colour, which it could
    // otherwise store in a smaller format.
    image_test::run_tool("convert", {"-size", std::to_string(width) + "x" + std::to_string(height), "xc:" + colour,
                                     "PNG32:" + made.string()});
    const std::string bytes = test_support::read_text(made);
    shell::Headers headers;
    headers.set("session-id", session);
    std::string name = std::to_string(number);
    // Pads the number to five digits, so 12 becomes page_00012.png. The number may have at most
    // five digits, as the padding length is an unsigned difference.
    headers.set("file-name", "page_" + std::string(5 - name.size(), '0') + name + ".png");
    const std::string answer = ipc_probe::answer_line(probe.app().invoke(
        "main", "write_pdf_to_image_page", shell::Bytes(bytes.begin(), bytes.end()), std::move(headers)));
    // A fatal check in a helper returns from the helper alone; the calling test carries on.
    ASSERT_NE(answer.find("\"ok\""), std::string::npos) << answer;
  }
  // Leaves out jobId and pagesPerLongImage, which the tests that need them add. The green
  // background is a colour that no page uses, so the bands stand out.
  Json request(Json pages, std::string mode, std::uint32_t page_count) const {
    return Json{{"sessionId", session}, {"pages", std::move(pages)}, {"pageCount", page_count},
                {"outputDir", out.string()}, {"format", "png"}, {"mode", std::move(mode)},
                {"backgroundRgba", "#00FF00FF"}};
  }
  // The command takes its options nested under "request", not at the top level.
  std::string run(const Json& req) { return call("export_pdf_to_images", Json{{"request", req}}); }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    // An export refused early may not have made the folder, and iterating over a missing one would
    // throw.
    if (!fs::exists(out)) return found;
    for (const auto& entry : fs::directory_iterator(out)) {
      // Finds files by the prefix of unfinished output; after a successful export there should be
      // none.
      if (entry.path().filename().string().starts_with(".plovarix-pdf-image-")) found.push_back(entry.path());
    }
    return found;
  }
  fs::path session_folder() const { return home.tmp() / "plovarix-pdf-to-image" / session; }

  test_support::TempHome home{"pdf-export-probe"};
  fs::path out = home.documents() / "out";
  std::ostringstream sink;
  ipc_probe::Probe probe{sink, ipc_probe::ProbeOptions{nullptr, &home.env(), nullptr}};
  std::string session;
};

TEST_F(PdfExportProbe, AGridOfFourPagesWithBackgroundBands) {
  const char* colours[] = {"#ff0000", "#0000ff", "#ffff00", "#ff00ff"};
  for (std::uint32_t i = 0; i < 4; ++i) write_page(i + 1, 1000, 1400, colours[i]);
  // Made before the export because canonical, used for the expected paths, fails on a missing
  // folder.
  fs::create_directories(out);
  const fs::path file = fs::canonical(out) / "document_grid_pages_01_02_03_04.png";
  // Four pages make two columns and two rows with a band of 24 between them: 2 x 1000 + 24 = 2024
  // wide and 2 x 1400 + 24 = 2824 high.
  EXPECT_EQ(run(request({1, 2, 3, 4}, "grid", 4)),
            R"({"ok":{"outputDir":")" + fs::canonical(out).string() + R"(","outputs":[{"outputPath":")" +
                file.string() +
                R"(","width":2024,"height":2824,"pageNumbers":[1,2,3,4]}],"outputCount":1,"pageCount":4,)"
                R"("format":"PNG","exportMode":"grid"}})");
  const std::string bytes = test_support::read_text(file);
  auto picture = image_codec::decode_png(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), image_codec::DecodeLimits{});
  ASSERT_TRUE(picture) << picture.error();
  ASSERT_EQ(picture->width, 2024u);
  ASSERT_EQ(picture->height, 2824u);
  const auto rgba = image_codec::to_rgba8(std::move(*picture));
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    // Four bytes to a pixel, row after row: (1024, 0) starts at byte 4096. The cast comes before
    // the product so that it is worked out in size_t.
    const auto* p = rgba.pixels.data() + (std::size_t(y) * rgba.width + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  using Px = std::vector<int>;
  // Pages fill the grid row by row: red and blue on top, yellow and magenta below. The second
  // column starts at 1000 + 24 = 1024 and the second row at 1400 + 24 = 1424.
  EXPECT_EQ(at(0, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(at(999, 1399), (Px{255, 0, 0, 255}));
  EXPECT_EQ(at(1024, 0), (Px{0, 0, 255, 255}));
  EXPECT_EQ(at(0, 1424), (Px{255, 255, 0, 255}));
  EXPECT_EQ(at(1024, 1424), (Px{255, 0, 255, 255}));
  // The band covers x from 1000 to 1023 and y from 1400 to 1423, so these points test its first
  // and last pixel in both directions.
  EXPECT_EQ(at(1000, 10), (Px{0, 255, 0, 255}));   // the band between the columns
  EXPECT_EQ(at(1023, 2000), (Px{0, 255, 0, 255}));
  EXPECT_EQ(at(10, 1400), (Px{0, 255, 0, 255}));   // the band between the rows
  EXPECT_EQ(at(1500, 1423), (Px{0, 255, 0, 255}));
  // A finished export uses up its session, so another export needs a new one.
  EXPECT_FALSE(fs::exists(session_folder()));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(PdfExportProbe, NinePagesMakeAThreeByThreeGrid) {
  for (std::uint32_t i = 1; i <= 9; ++i) write_page(i, 1000, 1400, "white");
  // The mode is trimmed and read in any case, as "GRID " shows.
  const Json answer = Json::parse(run(request({1, 2, 3, 4, 5, 6, 7, 8, 9}, "GRID ", 9)));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  // Three columns have two bands between them: 3 x 1000 + 2 x 24 = 3048, and likewise 3 x 1400 +
  // 48 = 4248 for the height.
  EXPECT_EQ(answer["ok"]["outputs"][0]["width"], 3048);
  EXPECT_EQ(answer["ok"]["outputs"][0]["height"], 4248);
}

TEST_F(PdfExportProbe, OutputsFollowTheRequestOrder) {
  for (std::uint32_t i = 1; i <= 3; ++i) write_page(i, 10, 10, "white");
  // The 100 is the page count of the whole document, more than the three pages selected.
  const Json answer = Json::parse(run(request({3, 1, 2}, "pages", 100)));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const Json& outputs = answer["ok"]["outputs"];
  ASSERT_EQ(outputs.size(), 3u);
  const std::string folder = fs::canonical(out).string() + "/";
  // The document's page count sets the width of the number: 100 gives 003, where a count of 4 gave
  // 01 in the grid test.
  EXPECT_EQ(outputs[0]["outputPath"], folder + "document_page_003.png");
  EXPECT_EQ(outputs[1]["outputPath"], folder + "document_page_001.png");
  EXPECT_EQ(outputs[2]["outputPath"], folder + "document_page_002.png");
  // The answer counts the exported pages, not the 100 of the request, and the mode "pages" comes
  // back as "images".
  EXPECT_EQ(answer["ok"]["pageCount"], 3);
  EXPECT_EQ(answer["ok"]["exportMode"], "images");
}

TEST_F(PdfExportProbe, ProgressOfFourGroups) {
  for (std::uint32_t i = 1; i <= 4; ++i) write_page(i, 10, 10, "white");
  Json req = request({1, 2, 3, 4}, "long", 4);
  // One page to a long image turns four pages into four groups, and so into four outputs.
  req["pagesPerLongImage"] = 1;
  req["format"] = "JPEG";
  const Json answer = Json::parse(run(req));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["outputCount"], 4);
  EXPECT_EQ(answer["ok"]["format"], "JPG");
  std::vector<std::string> compose, encode;
  std::istringstream lines(sink.str());
  for (std::string line; std::getline(lines, line);) {
    const Json event = Json::parse(line);
    if (event.value("event", "") != "pdf-to-image-progress") continue;
    const std::string phase = event["payload"]["phase"];
    // Comparing the dumped text also checks that the percentage is a whole number: 12.0 would not
    // match "12".
    if (phase == "compose") compose.push_back(event["payload"]["percent"].dump());
    if (phase == "encode") encode.push_back(event["payload"]["percent"].dump());
  }
  // Groups advance by 18 percent from a start of 12. Composing reports the start of a group and
  // encoding its end, so group 2 goes from 30 to 48 and the last one ends at 84, which leaves the
  // rest for "complete".
  EXPECT_EQ(compose, (std::vector<std::string>{"12", "30", "48", "66"}));
  EXPECT_EQ(encode, (std::vector<std::string>{"30", "48", "66", "84"}));
  EXPECT_NE(sink.str().find(R"({"event":"pdf-to-image-progress","target":null,"payload":{"current":4,)"
                            R"("jobId":"desktop","percent":100,"phase":"complete","total":4}})"),
            std::string::npos)
      << sink.str();
  EXPECT_TRUE(fs::exists(fs::canonical(out) / "document_long_04_pages_04.jpg"));
}

TEST_F(PdfExportProbe, BusyKeepsTheSessionWhileARuleRemovesIt) {
  write_page(1, 10, 10, "white");
  {
    // Lives in its own block so that the guard is released before the next export, which must get
    // past the busy check.
    auto batch = native_runtime::core::conversion::begin_conversion();
    ASSERT_TRUE(batch);
    EXPECT_EQ(run(request({1}, "pages", 1)), error("pdf-to-image:busy"));
    EXPECT_TRUE(fs::exists(session_folder()));
  }
  // Six pages would also break the grid count, so this answer shows that repeated pages are looked
  // for first.
  EXPECT_EQ(run(request({1, 1, 1, 1, 1, 1}, "grid", 1)), error("pdf-to-image:invalid-selection"));
  EXPECT_FALSE(fs::exists(session_folder()));
}

TEST_F(PdfExportProbe, AGridOfSixIsRefusedAndTheSessionRemoved) {
  // No page was written, yet the answer is about the count, so the count is checked before the
  // page files are needed.
  EXPECT_EQ(run(request({1, 2, 3, 4, 5, 6}, "grid", 6)), error("pdf-to-image:invalid-grid-count"));
  EXPECT_FALSE(fs::exists(session_folder()));
}

TEST_F(PdfExportProbe, JobIdsOfTheCommand) {
  write_page(1, 10, 10, "white");
  // Registers the id directly, as if an export with it were running, so the command meets a taken
  // id.
  auto held = native_runtime::image::register_pdf_to_image_job("held");
  ASSERT_TRUE(held);
  Json req = request({1}, "pages", 1);
  req["jobId"] = "held";
  EXPECT_EQ(run(req), error("pdf-to-image:duplicate-job"));
  // The refused request must not disturb the job that holds the id, and the session stays because
  // the export below uses it.
  EXPECT_FALSE(held->cancel->load());
  EXPECT_TRUE(fs::exists(session_folder()));
  native_runtime::image::release_pdf_to_image_job(*held);

  // No job has this id yet; the cancel still succeeds and is remembered, so the export that takes
  // the id afterwards is cancelled.
  EXPECT_EQ(call("cancel_pdf_to_image", Json{{"jobId", "early"}}), R"({"ok":null})");
  req["jobId"] = "early";
  EXPECT_EQ(run(req), error("pdf-to-image:cancelled"));
  // The cancel takes effect before the first progress event, and the session is removed all the
  // same.
  EXPECT_EQ(sink.str().find("pdf-to-image-progress"), std::string::npos);
  EXPECT_FALSE(fs::exists(session_folder()));
  EXPECT_EQ(call("cancel_pdf_to_image", Json{{"jobId", "a b"}}), error("pdf-to-image:invalid-job-id"));
}

}  // namespace
