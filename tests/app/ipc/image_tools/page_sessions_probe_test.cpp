// The page-session commands through the probe's command layer: answers in
// their key order, the raw-body page write with its headers, and the binary
// answer of the source read.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "native_runtime/image/image_fixtures.h"
#include "native_runtime/image/page_session_fixtures.h"
#include "payload/base64.h"
#include "payload/json.h"
#include "probe.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;

// Runs two kinds of page session, for PDF-to-image and for stitched PDFs, from creation through
// page writes to discarding. A test takes the session id from the create answer and then rebuilds
// the whole expected line from it, which checks the key order too. Pages reach the first kind
// either as a raw body described by headers or as JSON, and both ways lead into the same session.
// The two kinds differ in key spelling, page names and what a repeated discard answers.
class PageSessionsProbe : public ::testing::Test {
 protected:
  // Session folders are created below this temporary folder, so it is made before the first
  // command.
  void SetUp() override { fs::create_directories(home.tmp()); }

  std::string call(const std::string& command, const Json& args) {
    return ipc_probe::answer_line(probe.app().invoke("main", command, args));
  }
  // Sends a body and headers in place of JSON arguments; both are moved on, so a caller passes a
  // copy of the picture.
  std::string raw(const std::string& command, shell::InvokePayload body, shell::Headers headers) {
    return ipc_probe::answer_line(probe.app().invoke("main", command, std::move(body), std::move(headers)));
  }
  static std::string error(std::string_view text) { return Json{{"error", text}}.dump(); }
  Json ok_of(const std::string& line) {
    const Json answer = Json::parse(line);
    // A missing "ok" is recorded as a failure without stopping, and a null value is returned.
    EXPECT_TRUE(answer.contains("ok")) << line;
    return answer.value("ok", Json());
  }
  static shell::Headers headers(const std::string& session, const std::string& name) {
    shell::Headers h;
    h.set("Session-Id", session);
    h.set("File-Name", name);
    return h;
  }

  test_support::TempHome home{"page-sessions-probe"};
  std::ostringstream sink;
  // Declared after home and sink because it is built from them and must be destroyed first.
  ipc_probe::Probe probe{sink, ipc_probe::ProbeOptions{nullptr, &home.env(), nullptr}};
  const std::vector<std::uint8_t> png = image_test::small_png();
};

TEST_F(PageSessionsProbe, PdfToImagePagesThroughTheRawBodyAndTheJsonEntry) {
  const std::string created = call("create_pdf_to_image_session", Json::object());
  const Json session = ok_of(created);
  const std::string id = session.value("sessionId", "");
  const fs::path folder = home.tmp() / "plovarix-pdf-to-image" / id;
  EXPECT_EQ(created, R"({"ok":{"sessionId":")" + id + R"(","directory":")" + folder.string() + R"("}})");

  // A page's path is answered in canonical form, while the session's directory is the plain joined
  // path. canonical needs the folder to exist, so this comes after the create call.
  const std::string page = (fs::canonical(folder) / "page_00001.png").string();
  // The page number is read from the file name: page_00001.png becomes 1.
  EXPECT_EQ(raw("write_pdf_to_image_page", shell::Bytes(png), headers(id, "page_00001.png")),
            R"({"ok":{"pageNumber":1,"path":")" + page + R"(","width":3,"height":2,"byteLength":)" +
                std::to_string(png.size()) + "}}");
  // The headers are valid, so the JSON body alone causes the refusal.
  EXPECT_EQ(raw("write_pdf_to_image_page", Json::object(), headers(id, "page_00002.png")),
            error("pdf-to-image:raw-body-required"));
  shell::Headers only_session;
  only_session.set("SESSION-ID", id);
  // The complaint is about the name, so the session id was found under its upper-case header:
  // header names match in any case.
  EXPECT_EQ(raw("write_pdf_to_image_page", shell::Bytes(png), only_session), error("pdf-to-image:invalid-page-name"));
  shell::Headers only_name;
  only_name.set("file-name", "page_00002.png");
  EXPECT_EQ(raw("write_pdf_to_image_page", shell::Bytes(png), only_name), error("pdf-to-image:invalid-session"));
  // A page already stored is refused, not replaced.
  EXPECT_EQ(raw("write_pdf_to_image_page", shell::Bytes(png), headers(id, "page_00001.png")),
            error("pdf-to-image:duplicate-page"));

  // Page 2 is still free, since the refused writes above stored nothing under that name.
  const Json json_page = ok_of(call("write_pdf_to_image_page_json",
                                    Json{{"sessionId", id}, {"fileName", "page_00002.png"}, {"bytes", png}}));
  EXPECT_EQ(json_page.value("pageNumber", 0), 2);
  // Three bytes that form no PNG are refused even though the session and the name are good.
  EXPECT_EQ(call("write_pdf_to_image_page_json", Json{{"sessionId", id}, {"fileName", "page_00003.png"},
                                                      {"bytes", std::vector<int>{1, 2, 3}}}),
            error("pdf-to-image:invalid-page"));

  EXPECT_EQ(call("discard_pdf_to_image_session", Json{{"sessionId", id}}), R"({"ok":null})");
  EXPECT_FALSE(fs::exists(folder));
  // Discarding a session that is already gone succeeds, so a caller may repeat it. An id with an
  // underscore is malformed and still gets an error.
  EXPECT_EQ(call("discard_pdf_to_image_session", Json{{"sessionId", id}}), R"({"ok":null})");
  EXPECT_EQ(call("discard_pdf_to_image_session", Json{{"sessionId", "a_b"}}), error("pdf-to-image:invalid-session"));
}

TEST_F(PageSessionsProbe, SourceReadAnswersRawBytes) {
  const fs::path pdf = home.documents() / "source.pdf";
  // qpdf makes a real PDF with no pages, which is enough because the command just hands back the
  // file's bytes.
  image_test::run_tool("qpdf", {"--empty", pdf.string()});
  const std::string bytes = test_support::read_text(pdf);
  // A binary answer stands under "bytes" as base64 and has no "ok" around it.
  EXPECT_EQ(call("read_pdf_to_image_source", Json{{"path", pdf.string()}}),
            R"({"bytes":")" +
                payload::encode_base64_standard(std::vector<std::uint8_t>(bytes.begin(), bytes.end())) + R"("})");
  // The target is the file that was just read successfully, so the link itself is the reason for
  // the refusal.
  fs::create_symlink(pdf, home.documents() / "link.pdf");
  EXPECT_EQ(call("read_pdf_to_image_source", Json{{"path", (home.documents() / "link.pdf").string()}}),
            error("pdf-to-image:invalid-pdf"));
}

TEST_F(PageSessionsProbe, StitchPdfSessionCommands) {
  const std::string created = call("create_image_stitch_pdf_session", Json::object());
  // This kind spells the key session_id in its answer, yet takes sessionId as an argument.
  const std::string id = ok_of(created).value("session_id", "");
  const fs::path folder = home.tmp() / "plovarix-image-stitch-pdf" / id;
  EXPECT_EQ(created, R"({"ok":{"session_id":")" + id + R"(","directory":")" + folder.string() + R"("}})");
  // Page names have four digits here, so page 12 is page_0012.png, and the answer is the bare path
  // instead of a record.
  const Json stored = {{"ok", (fs::canonical(folder) / "page_0012.png").string()}};
  EXPECT_EQ(call("write_image_stitch_pdf_page", Json{{"sessionId", id}, {"pageNumber", 12}, {"bytes", png}}),
            stored.dump());
  // The number itself is out of range: the session and the picture are the ones accepted for page
  // 12.
  EXPECT_EQ(call("write_image_stitch_pdf_page", Json{{"sessionId", id}, {"pageNumber", 101}, {"bytes", png}}),
            error("image-stitch:invalid-pdf-page"));
  EXPECT_EQ(call("write_image_stitch_pdf_page", Json{{"sessionId", id + "."}, {"pageNumber", 1}, {"bytes", png}}),
            error("image-stitch:invalid-pdf-session"));
  EXPECT_EQ(call("discard_image_stitch_pdf_session", Json{{"sessionId", id}}), R"({"ok":null})");
  // Unlike the PDF-to-image session, a second discard is an error here.
  EXPECT_EQ(call("discard_image_stitch_pdf_session", Json{{"sessionId", id}}), error("image-stitch:invalid-pdf-session"));
}

}  // namespace
