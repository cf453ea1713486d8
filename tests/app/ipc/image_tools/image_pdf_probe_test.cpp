// The image-to-PDF commands and the icon maker's commands through the
// ipc-probe program, as the page calls them: the inspection's exact answer,
// frames as raw PNG bytes, the window check, the open through xdg-open, and
// the icon source and archive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/ipc/file_commands/probe_home.h"
#include "image_codec/png.h"
#include "native_runtime/image/image_fixtures.h"
#include "native_runtime/image/image_pdf_fixtures.h"
#include "payload/base64.h"

namespace {

using namespace probe_test;
using namespace image_pdf_test;

// Sends command lines to the probe program and checks the lines it answers, together with the
// files and the xdg-open call that result. The fixture writes its inputs below the documents
// folder and wraps the inspection command. Lines passed in a single run go to the same process, so
// an icon archive session opened by one line can be used by the next. Digests are worked out by
// the sha256sum tool, so the expected value does not come from the code under test.
std::string sha256sum(const fs::path& path) {
  return image_test::run_tool("sha256sum", {path.string()}).substr(0, 64);
}

class ImagePdfProbe : public ::testing::Test {
 protected:
  ProbeHome h;
  fs::path in = h.documents / "in";
  void SetUp() override { fs::create_directories(in); }
  fs::path file(const std::string& name, const Bytes& bytes) {
    write_file(in / name, bytes);
    return in / name;
  }
  // Parses the answer, so callers compare values; a test that cares about key order has to use the
  // raw line.
  Json inspect(const fs::path& path) {
    return Json::parse(h.run_one(call_line("inspect_image_pdf_input", {{"path", path.string()}})));
  }
};

TEST_F(ImagePdfProbe, InspectionAnswersTheRecordInKeyOrder) {
  // PNG stores pixels per metre when the unit is 1: 11811 x 0.0254 = 299.9994 dots per inch,
  // answered without rounding to 300.
  const auto png = file("p.png", rgba_png(3, 2, {0, 0, 0, 255}, {{"pHYs", phys_chunk(11811, 11811, 1)}}));
  const std::string line = h.run_one(call_line("inspect_image_pdf_input", {{"path", png.string()}}));
  EXPECT_EQ(line, "{\"ok\":{\"bytes\":" + std::to_string(fs::file_size(png)) + ",\"digest\":\"" + sha256sum(png) +
                      "\",\"frames\":[{\"index\":0,\"width\":3,\"height\":2,\"dpiX\":299.9994,\"dpiY\":299.9994}],"
                      "\"firstFrame\":false}}");
}

TEST_F(ImagePdfProbe, ResolutionsAsThePageSeesThem) {
  // Exif tags 282 and 283 are the horizontal and vertical resolution, and 296 with the value 2
  // sets the unit to inches.
  const auto exif300 = exif_segment(exif_block({{282, 5, 1, 300}, {283, 5, 1, 300}, {296, 3, 1, 2}}));
  auto bmp = image_codec::encode_image(image_codec::make_image(2, 2, image_codec::ColorType::Rgb, 8),
                                       image_codec::ImageFormat::Bmp);
  // Offsets 38 and 42 of a BMP hold the horizontal and vertical pixels per metre as four
  // little-endian bytes. 2835 is 0x0B13, stored as 13 0B 00 00, and gives 2835 x 0.0254 = 72.009
  // dots per inch.
  for (int i = 0; i < 4; ++i) (*bmp)[38 + i] = (*bmp)[42 + i] = std::uint8_t(2835 >> (8 * i));
  write_tiff(in / "nounit.tif", {{.x_resolution = 300, .y_resolution = 300}});
  struct Case {
    fs::path path;
    Json dpi;
  };
  // Exif's 300 wins over JFIF's 72, a resolution of 20 is answered as null, and a lone horizontal
  // value serves for both axes. The TIFF gets its two numbers with no unit in the call, and null
  // comes back instead of 300.
  const std::vector<Case> cases = {
      {file("both.jpg", jpeg_with_segments({jfif_segment(1, 72, 72), exif300})), 300},
      {file("low.jpg", jpeg_with_segments({jfif_segment(1, 20, 20)})), nullptr},
      {file("xonly.jpg", jpeg_with_segments({exif_segment(exif_block({{282, 5, 1, 300}}))})), 300},
      {file("pels.bmp", *bmp), 72.009},
      {in / "nounit.tif", nullptr},
  };
  for (const Case& c : cases) {
    const Json answer = inspect(c.path);
    // Must stop the test, because the lines below index into "ok" on a const value, where a
    // missing key may not be read.
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["frames"][0]["dpiX"], c.dpi) << c.path;
    EXPECT_EQ(answer["ok"]["frames"][0]["dpiY"], c.dpi) << c.path;
  }
}

TEST_F(ImagePdfProbe, FramesAndRefusals) {
  write_tiff(in / "big.tif", {{.width = 5}, {.width = 6}}, true);
  const Json big = inspect(in / "big.tif");
  ASSERT_TRUE(big.contains("ok")) << big.dump();
  // Both TIFF pages count as frames, while the animated GIF below yields one frame and sets
  // firstFrame to say so.
  EXPECT_EQ(big["ok"]["frames"].size(), 2u);
  const Json gif = inspect(image_test::make_animated_gif(in / "anim.gif"));
  EXPECT_EQ(gif["ok"]["firstFrame"], true);
  EXPECT_EQ(gif["ok"]["frames"].size(), 1u);
  EXPECT_EQ(inspect("relative/a.png"), Json::parse(error_line("image-pdf:input")));
  EXPECT_EQ(inspect(file("a.heic", {1, 2, 3})), Json::parse(error_line("image-pdf:format")));
  // An empty file fails on its size, although its name has an accepted extension.
  EXPECT_EQ(inspect(file("empty.png", {})), Json::parse(error_line("image-pdf:input-size")));
}

TEST_F(ImagePdfProbe, FrameReadsAnswerRawPngBytes) {
  const auto wide = file("wide.png", rgba_png(1000, 500, {1, 2, 3, 255}));
  const std::string digest = sha256sum(wide);
  // The digest ties a read to the file contents seen at inspection; the limits of 400 are a box
  // the frame has to fit into.
  const auto read = [&](const std::string& window, const std::string& d, std::uint64_t index) {
    return call_line(window, "read_image_pdf_page",
                     {{"path", wide.string()}, {"digest", d}, {"index", index}, {"maxWidth", 400}, {"maxHeight", 400}});
  };
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // The answers come back in the order of these lines, and the checks below go by position.
  // 4294967296 is one more than a 32-bit unsigned number can hold.
  const auto lines = h.run({read("main", digest, 0), read("main", digest, 0), read("main", upper, 0),
                            read("main", digest, 1), read("screenshot-history", digest, 0),
                            call_line("main", "read_image_pdf_page",
                                      {{"path", wide.string()}, {"digest", digest}, {"index", 0},
                                       {"maxWidth", 4294967296ull}, {"maxHeight", 1}})});
  ASSERT_EQ(lines.size(), 6u);
  // The first two reads are the same request, so a repeated read must work as well as the first.
  for (int i = 0; i < 2; ++i) {
    const Json answer = Json::parse(lines[i]);
    ASSERT_TRUE(answer.contains("bytes")) << lines[i];
    auto png = payload::decode_base64_standard(answer["bytes"].get<std::string>());
    ASSERT_TRUE(png);
    auto decoded = image_codec::decode_png(*png, {});
    ASSERT_TRUE(decoded);
    // 1000x500 has to fit into 400x400, so the width decides: a factor of 0.4 gives 400x200 and
    // keeps the proportions.
    EXPECT_EQ(decoded->width, 400u);
    EXPECT_EQ(decoded->height, 200u);
  }
  // The digest is compared as text, so the same digits in upper case count as a changed file.
  EXPECT_EQ(lines[2], error_line("image-pdf:changed"));
  // Frame indexes start at 0, so index 1 is past the end of a picture with one frame.
  EXPECT_EQ(lines[3], error_line("image-pdf:page"));
  EXPECT_EQ(lines[4], error_line("image-pdf:permission"));
  EXPECT_NE(lines[5].find("error"), std::string::npos);
  // The oversized limit fails while the arguments are read, so the error has no image-pdf code.
  EXPECT_EQ(lines[5].find("image-pdf"), std::string::npos) << lines[5];
}

TEST_F(ImagePdfProbe, OnlyTheMainWindow) {
  const auto png = file("a.png", rgba_png(2, 2, {0, 0, 0, 255}));
  const auto lines = h.run({call_line("screenshot-history", "inspect_image_pdf_input", {{"path", png.string()}}),
                            call_line("screenshot-history", "open_image_pdf_result", {{"path", png.string()}})});
  // The second call names a PNG, which could not be opened as a PDF; the permission answer shows
  // that the window is checked first.
  EXPECT_EQ(lines, (std::vector<std::string>(2, error_line("image-pdf:permission"))));
}

TEST_F(ImagePdfProbe, OpensTheCanonicalPdfThroughXdgOpen) {
  const fs::path stub_dir = h.root / "stub";
  fs::create_directories(stub_dir);
  const fs::path received = h.root / "received";
  write_text(stub_dir / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + received.string() + "'\n");
  ::chmod((stub_dir / "xdg-open").c_str(), 0755);
  // The stub folder comes first so that it hides an installed xdg-open. This has to be set before
  // the run that starts the probe.
  h.extra_env.emplace_back("PATH", stub_dir.string() + ":/usr/bin:/bin");

  fs::create_directories(h.documents / "real");
  fs::create_directory_symlink(h.documents / "real", h.documents / "link");
  write_text(h.documents / "real" / "out.PDF", "%PDF-1.7\n%%EOF\n");
  // The contents start like a PDF, so its place outside the documents folder is what gets it
  // refused; fake.pdf is the reverse case.
  write_text(h.outside / "out.pdf", "%PDF-1.7\n%%EOF\n");
  write_text(h.documents / "fake.pdf", "not a pdf at all\n");
  const auto lines = h.run({call_line("open_image_pdf_result", {{"path", (h.outside / "out.pdf").string()}}),
                            call_line("open_image_pdf_result", {{"path", (h.documents / "fake.pdf").string()}}),
                            call_line("open_image_pdf_result", {{"path", (h.documents / "link/out.PDF").string()}})});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], error_line("image-pdf:open"));
  EXPECT_EQ(lines[1], error_line("image-pdf:open"));
  EXPECT_EQ(lines[2], ok_line(nullptr));
  // One argument, with the linked folder resolved to the real one. The upper-case extension is
  // accepted and kept.
  EXPECT_EQ(read_text(received), "1\n" + (h.documents / "real" / "out.PDF").string() + "\n");
}

TEST_F(ImagePdfProbe, IconSourceAndArchive) {
  const auto src = file("logo.png", rgba_png(3, 2, {9, 9, 9, 255}));
  const Json source = Json::parse(h.run_one(call_line("prepare_icon_source_image", {{"path", src.string()}})));
  ASSERT_TRUE(source.contains("ok")) << source.dump();
  const Json& bytes = source["ok"]["bytes"];
  ASSERT_TRUE(bytes.is_array());
  // These eight numbers are the PNG signature; the picture is answered as an array of numbers
  // here, not as base64 text.
  EXPECT_EQ(Json(std::vector<Json>(bytes.begin(), bytes.begin() + 8)), Json::parse("[137,80,78,71,13,10,26,10]"));
  EXPECT_EQ(source["ok"]["width"], 3);
  // This is the size of the file that was read, not of the PNG bytes in the answer.
  EXPECT_EQ(source["ok"]["source_bytes"], fs::file_size(src));

  const fs::path out = h.documents / "icons";
  // Session 0 can be written into these lines before any answer is seen because a new process
  // counts from 0. The test does not make the icons folder; the commands do.
  const auto lines = h.run({call_line("begin_icon_archive_write", {{"directory", out.string()}, {"fileName", "logo.ZIP"}}),
                            call_line("append_icon_archive_chunk", {{"sessionId", 0}, {"bytes", {80, 75}}}),
                            call_line("finalize_icon_archive_write", {{"sessionId", 0}}),
                            call_line("finalize_icon_archive_write", {{"sessionId", 0}}),
                            call_line("discard_icon_archive_write", {{"sessionId", 7}})});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], ok_line(0));  // the first session of a fresh process
  EXPECT_EQ(lines[2], ok_line((out / "logo.ZIP").string()));
  // Finalizing ends the session, so a second attempt gets the same error as the unknown session 7.
  EXPECT_EQ(lines[3], error_line("Icon archive write session is unavailable"));
  EXPECT_EQ(lines[4], error_line("Icon archive write session is unavailable"));
  // 80 and 75 are the letters PK, so the archive holds exactly the appended chunk.
  EXPECT_EQ(read_text(out / "logo.ZIP"), "PK");
}

}  // namespace
