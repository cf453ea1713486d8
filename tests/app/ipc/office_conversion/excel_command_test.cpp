// Excel to PDF through the command layer's library entry, with a stand-in
// soffice (and the python beside it) found through PLOVARIX_LIBREOFFICE_PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "office_fixtures.h"
#include "payload/json.h"
#include "probe_answer.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;

// Sends convert_excel_to_pdf through a real probe while two small shell scripts stand in for the
// office programs. SetUp writes the scripts and a minimal workbook under a temporary home, and
// each test passes JSON arguments to answer() and compares the returned text with exact strings.
// The scripts must exist and the variable must be set before the first call, because the renderer
// is looked up through them.
class ExcelCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path folder = home_.tmp() / "lo";
    fs::create_directories(folder);
    // Replies only to --version, which gives the version text expected in the renderer record. It
    // writes no file for other arguments, so the PDF has to come from the python script.
    write_program(folder / "soffice",
                  "for a; do [ \"$a\" = --version ] && { echo 'LibreOffice 7.4.7.2 stand-in'; exit 0; }; done\n");
    // Argument 4 receives the PDF and argument 6 the sheet counts. The PDF holds one page object
    // and the counts are 3, 2 and 2, so pageCount 1 in the answer can't be mistaken for a sheet
    // count.
    write_program(folder / "python",
                  "printf '%%PDF-1.4\\n1 0 obj <</Type /Page>> endobj\\n%%%%EOF\\n' > \"$4\"\n"
                  "printf '{\"sheetCount\":3,\"visibleSheetCount\":2,\"exportedSheetCount\":2}' > \"$6\"\n");
    home_.set("PLOVARIX_LIBREOFFICE_PATH", folder.string());
    office_test::write_zip(input_, {{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<workbook/>"}});
  }
  // The shebang and the execute permission let each script be started directly as a program.
  static void write_program(const fs::path& path, const std::string& body) {
    test_support::write_text(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string answer(const Json& args) { return office_commands::answer(home_, "convert_excel_to_pdf", args); }

  // Must stay declared above input_, whose initializer calls home_.documents(); members are
  // initialised in declaration order.
  test_support::TempHome home_{"excel-command"};
  fs::path input_ = home_.documents() / "Budget.xlsx";
};

TEST_F(ExcelCommand, AnswersTheBatchRecordItself) {
  const fs::path out = home_.documents() / "T";
  // The "unknown" key is extra on purpose: the call still succeeds with empty warnings.
  const Json options{{"sheetRange", "visible"}, {"orientation", "source"}, {"paper", "auto"}, {"scale", "fit"},
                     {"unknown", 1}};
  const std::string lines =
      answer({{"inputPaths", {input_.string()}}, {"outputDir", out.string()}, {"options", options}});
  // The events come first, one a line, then the answer.
  const std::string line = lines.substr(lines.rfind('\n') + 1);
  EXPECT_TRUE(lines.starts_with(R"({"event":"excel-to-pdf-progress","target":null,"payload":{"fileName":"Budget.xlsx",)"
                                R"("current":1,"total":1,"percent":0,"phase":"preparing"}})"))
      << lines;
  const fs::path folder = out / "Budget_to_pdf";
  const std::string soffice = (home_.tmp() / "lo" / "soffice").string();
  // File sizes are read from disk here, so this string can only be built after the conversion has
  // written its files.
  const std::string expected =
      R"({"ok":{"tool":"excel.to-pdf","successCount":1,"failCount":0,"outputDir":")" + folder.string() +
      R"(","outputs":[{"sourceName":"Budget.xlsx","inputPath":")" + input_.string() +
      R"(","inputBytes":)" + std::to_string(fs::file_size(input_)) + R"(,"outputPath":")" +
      (folder / "Budget.pdf").string() +
      R"(","outputFile":"Budget.pdf","outputBytes":)" + std::to_string(fs::file_size(folder / "Budget.pdf")) +
      R"(,"pageCount":1,"sheetCount":3,"visibleSheetCount":2,"exportedSheetCount":2,"warnings":[]}],)"
      R"("errors":[],"warnings":[],"renderer":{"available":true,"command":")" + soffice +
      R"(","source":"env:PLOVARIX_LIBREOFFICE_PATH","version":"LibreOffice 7.4.7.2 stand-in","message":null},)"
      R"("manifestPath":")" + (folder / "manifest.json").string() + R"("}})";
  EXPECT_EQ(line, expected);
  // The exact list also shows that the counts file the script wrote is not left beside the PDF.
  EXPECT_EQ(test_support::folder_names(folder), (std::vector<std::string>{"Budget.pdf", "manifest.json"}));
}

TEST_F(ExcelCommand, Refusals) {
  // Differs from the accepted options above in its paper value, "tabloid", and in lacking the
  // extra key.
  const Json bad{{"sheetRange", "visible"}, {"orientation", "source"}, {"paper", "tabloid"}, {"scale", "fit"}};
  EXPECT_EQ(answer({{"inputPaths", {input_.string()}}, {"outputDir", "T"}, {"options", bad}}),
            R"({"error":"excel-render:invalid-options"})");
  // Both the empty list and the options are wrong here; the answer names the file count, which
  // fixes which check wins.
  EXPECT_EQ(answer({{"inputPaths", Json::array()}, {"outputDir", "T"}, {"options", bad}}),
            R"({"error":"excel-render:invalid-file-count"})");
}

}  // namespace
