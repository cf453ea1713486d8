// document_content_index through the ipc-probe program, as the page drives a
// folder pass: scan, extract each file's text (pdftotext for the PDF, as the
// page's own extractor would), put it with the size and time the scan gave,
// then search.
#include <sys/stat.h>

#include "app/ipc/file_commands/probe_home.h"

namespace {

using namespace probe_test;

// Puts the fields under the "request" key of the command's arguments: {"action":"status"} becomes
// {"request":{"action":"status"}}.
Json request(const Json& value) { return Json{{"request", value}}; }

// A one-page PDF that shows `text` in Helvetica, with a correct cross-reference table.
std::string text_pdf(const std::string& text) {
  // The text goes into a PDF literal string without escaping, so it must not hold backslashes or
  // unbalanced parentheses.
  const std::string stream = "BT /F1 18 Tf 72 720 Td (" + text + ") Tj ET";
  // The position in this list gives the object number: entry 0 becomes object 1. The references
  // such as "4 0 R" are written by hand, so moving or inserting an entry means changing them too.
  // /Length counts the stream's own bytes, without the line break before "endstream".
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object's header is appended, so it points at the object
    // number. The first object starts at 9, the length of "%PDF-1.4" and its line break.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The table has one entry more than there are objects, because entry 0 is the head of the free
  // list. Five objects give "0 6".
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto offset : offsets) {
    // A cross-reference entry is exactly 20 bytes: ten digits, a space, five digits, a space, "n",
    // a space and a line break. The buffer has one more for the terminating zero. Object 1 gives
    // "0000000009 00000 n ".
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string pdf_text(const fs::path& file) {
  os::SpawnOptions options;
  options.program = "/usr/bin/pdftotext";
  // The last argument "-" sends the text to standard output, which is where the return value is
  // read from.
  options.args = {"-enc", "UTF-8", file.string(), "-"};
  auto ran = os::run_with_deadline(std::move(options), std::chrono::seconds(30));
  // EXPECT is used because gtest's ASSERT macros do not work in a function that returns a value. A
  // failed run is recorded and the caller goes on with whatever text there is.
  EXPECT_TRUE(ran && ran->status && ran->status->success());
  return ran ? ran->stdout_bytes : "";
}

TEST(DocumentIndexProbe, AFreshHomeAFolderPassAndASearch) {
  ProbeHome h;
  const fs::path app_data = h.data / "com.plovarix.desktop";
  const auto fresh = h.run({call_line("document_content_index", request({{"action", "status"}})),
                            call_line("document_content_index", request({{"action", "search"}, {"query", " a "}}))});
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0], ok_line(Json{{"count", 0}, {"roots", Json::array()}}));
  // The query " a " is three characters long as sent, yet it is refused as too short, so the
  // surrounding spaces do not count towards the minimum of 2.
  EXPECT_EQ(fresh[1], error_line("Search needs 2\u2013200 characters"));
  struct stat info {};
  ASSERT_EQ(::stat(app_data.c_str(), &info), 0);
  // The mask 07777 keeps the set-id and sticky bits besides the permissions, so the folder must be
  // open to its owner and have none of the other bits set.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::is_regular_file(app_data / "workbench.sqlite"));

  const fs::path root = h.documents / "pass";
  fs::create_directories(root / "sub");
  write_text(root / "meeting.md", "# Meeting\nWe agreed on the budget.");
  write_text(root / "sub" / "list.csv", "name,count\npears,3\n");
  write_text(root / "report.pdf", text_pdf("Quarterly zebras outnumber giraffes"));
  const auto scanned = h.run({call_line("document_content_index", request({{"action", "scan"}, {"root", root.string()}}))});
  ASSERT_EQ(scanned.size(), 1u);
  const Json listing = Json::parse(scanned[0])["ok"];
  // Three files on two levels, and no entry for the folder "sub" itself.
  ASSERT_EQ(listing["files"].size(), 3u) << scanned[0];
  EXPECT_EQ(listing["limited"], false);

  std::vector<std::string> lines;
  Json paths = Json::array();
  for (const auto& file : listing["files"]) {
    const fs::path path = file["path"].get<std::string>();
    const std::string text = path.extension() == ".pdf" ? pdf_text(path) : read_text(path);
    // The size and time go back exactly as the scan reported them instead of being read from the
    // disk again.
    lines.push_back(call_line("document_content_index",
                              request({{"action", "put"}, {"root", root.string()}, {"path", path.string()},
                                       {"bytes", file["bytes"]}, {"modified", file["modified"]}, {"text", text}})));
    paths.push_back(path.string());
  }
  // finalize comes after the puts and names the paths of the whole pass. With three files the
  // answers are: 0 to 2 for the puts, 3 for finalize, 4 for the search, 5 for known and 6 for the
  // unknown action.
  lines.push_back(call_line("document_content_index", request({{"action", "finalize"}, {"root", root.string()}, {"paths", paths}})));
  lines.push_back(call_line("document_content_index", request({{"action", "search"}, {"query", "zebras"}})));
  lines.push_back(call_line("document_content_index", request({{"action", "known"}, {"root", root.string()}})));
  lines.push_back(call_line("document_content_index", request({{"action", "LIST"}})));
  // This is a new process, so nothing the scan kept in memory is available to the puts.
  const auto answers = h.run(lines);
  ASSERT_EQ(answers.size(), 7u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(answers[i], ok_line(true)) << i;
  const Json found = Json::parse(answers[4])["ok"];
  ASSERT_EQ(found["results"].size(), 1u) << answers[4];
  EXPECT_EQ(found["results"][0]["path"], (root / "report.pdf").string());
  // Position 0 means the snippet begins with the sentence; a snippet without it gives npos and
  // fails as well.
  EXPECT_EQ(found["results"][0]["snippet"].get<std::string>().find("Quarterly zebras outnumber giraffes"), 0u);
  EXPECT_EQ(Json::parse(answers[5])["ok"].size(), 3u);
  EXPECT_EQ(answers[6], error_line("Unknown document index action"));
}

}  // namespace
