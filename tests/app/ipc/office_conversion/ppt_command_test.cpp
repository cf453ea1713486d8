// PowerPoint to PDF and cancel_convert through the command layer's library
// entry, with a stand-in soffice found through PLOVARIX_LIBREOFFICE_PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "payload/json.h"
#include "presentation/deck_fixture.h"
#include "probe_answer.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;

// Runs convert_ppt_to_pdf and cancel_convert through the probe, with a shell script in place of
// the renderer. SetUp points the environment at the script and copies a shared two-slide deck into
// the temporary documents folder. The script copies that deck's ready-made PDF to the requested
// place, so slide and page counts can agree without a real conversion. Tests then compare whole
// answers and the files left on disk.
class PptCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path program = home_.tmp() / "lo" / "soffice";
    fs::create_directories(program.parent_path());
    // The second loop takes the word after --outdir as the target folder and the last argument as
    // the input. Only the last extension is cut, so Q3.final.pptx becomes Q3.final and the copy is
    // Q3.final.pdf; the name has to match what the command looks for.
    test_support::write_text(
        program,
        "#!/bin/sh\nfor a; do [ \"$a\" = --version ] && { echo 'LibreOffice 7.4.7.2 stand-in'; exit 0; }; done\n"
        "for a; do [ \"$prev\" = --outdir ] && outdir=$a; prev=$a; input=$a; done\n"
        "stem=$(basename \"$input\"); stem=${stem%.*}\n"
        "cp '" + office_test::shared_two_slide_deck().pdf.string() + "' \"$outdir/$stem.pdf\"\n");
    fs::permissions(program, fs::perms::owner_all);
    // The variable holds the folder, not the program's own path, though the answer reports the
    // full path of soffice.
    home_.set("PLOVARIX_LIBREOFFICE_PATH", program.parent_path().string());
    // Two dots in the name make the folder's and the file's naming rules give different results.
    fs::copy_file(office_test::shared_two_slide_deck().pptx, home_.documents() / "Q3.final.pptx");
  }
  std::string answer(std::string_view command, const Json& args) {
    return office_commands::answer(home_, command, args);
  }

  test_support::TempHome home_{"ppt-command"};
};

TEST_F(PptCommand, ConvertsIntoANewFolderWithTheRenderer) {
  const fs::path out = home_.documents() / "T";
  // Null for outputName and temporary falls back to defaults: the PDF takes the deck's name and
  // temporary is answered as false.
  const std::string line = answer("convert_ppt_to_pdf", {{"inputPath", (home_.documents() / "Q3.final.pptx").string()},
                                                         {"outputDir", out.string()},
                                                         {"outputName", nullptr},
                                                         {"temporary", nullptr}});
  // The folder name stops at the first dot, giving Q3_ppt_to_pdf, while the PDF keeps Q3.final.
  const fs::path folder = out / "Q3_ppt_to_pdf";
  const std::string soffice = (home_.tmp() / "lo" / "soffice").string();
  const std::string expected =
      R"({"ok":{"tool":"ppt.to-pdf","sourceName":"Q3.final.pptx","inputPath":")" +
      (home_.documents() / "Q3.final.pptx").string() + R"(","inputBytes":)" +
      std::to_string(fs::file_size(home_.documents() / "Q3.final.pptx")) +
      R"(,"renderer":{"available":true,"command":")" + soffice +
      R"(","source":"env:PLOVARIX_LIBREOFFICE_PATH","version":"LibreOffice 7.4.7.2 stand-in","message":null},)"
      R"("slideCount":2,"pageCount":2,"pageCountMatchesSlides":true,"outputDir":")" + folder.string() +
      R"(","outputPath":")" + (folder / "Q3.final.pdf").string() + R"(","outputFile":"Q3.final.pdf","outputBytes":)" +
      std::to_string(fs::file_size(folder / "Q3.final.pdf")) + R"(,"manifestPath":")" +
      (folder / "manifest.json").string() + R"(","temporary":false,"warnings":[]}})";
  EXPECT_EQ(line, expected);
  EXPECT_EQ(test_support::folder_names(folder), (std::vector<std::string>{"Q3.final.pdf", "manifest.json"}));
}

TEST_F(PptCommand, RefusalsAndCancel) {
  // The optional keys are left out altogether, yet the refusal is about the folder outside the
  // documents, so leaving them out is accepted.
  EXPECT_EQ(answer("convert_ppt_to_pdf", {{"inputPath", (home_.documents() / "Q3.final.pptx").string()},
                                          {"outputDir", (home_.outside() / "T").string()}}),
            R"({"error":"ppt-render:output-path"})");
  // A missing required key is answered with a message naming the key and the command, not with a
  // ppt-render code.
  EXPECT_EQ(answer("convert_ppt_to_pdf", {{"inputPath", (home_.documents() / "Q3.final.pptx").string()}}),
            R"({"error":"invalid args `outputDir` for command `convert_ppt_to_pdf`: command convert_ppt_to_pdf missing required key outputDir"})");
  // With no conversion under way, cancelling still answers ok with null.
  EXPECT_EQ(answer("cancel_convert", Json::object()), R"({"ok":null})");
}

}  // namespace
