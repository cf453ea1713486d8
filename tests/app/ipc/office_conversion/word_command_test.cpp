// Word to PDF and its cancel command through the command layer's library
// entry, with a stand-in soffice found through PLOVARIX_LIBREOFFICE_PATH and
// the stand-in driver beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "payload/json.h"
#include "probe_answer.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;

// Runs a Word batch whose single file fails, and checks that the failure is reported inside a
// successful answer. A version-only soffice script and a Python driver copied under the name
// python stand in for the renderer, and both must be in place before the first call. Two further
// calls cover a refused job id and a cancel that finds nothing to stop.
TEST(WordCommand, AnswersTheBatchRecordItself) {
  test_support::TempHome home{"word-command"};
  const fs::path folder = home.tmp() / "lo";
  fs::create_directories(folder);
  test_support::write_text(folder / "soffice",
                           "#!/bin/sh\nfor a; do [ \"$a\" = --version ] && { echo 'LibreOffice 7.4.7.2 stand-in'; exit 0; }; "
                           "done\n");
  fs::permissions(folder / "soffice", fs::perms::owner_all);
  fs::copy_file(fs::path(PLOVARIX_SOURCE_DIR) / "tests/native_runtime/office/word/fixtures/fake_word_driver.py",
                folder / "python");
  fs::permissions(folder / "python", fs::perms::owner_all);
  home.set("PLOVARIX_LIBREOFFICE_PATH", folder.string());
  // Plans a failure for the file at index 0; its code, active-content, returns in the answer as
  // word-render:active-content.
  home.set("FAKE_PLAN", R"([{"rows":[{"index":0,"status":"failed","code":"active-content"}]}])");
  const fs::path input = home.documents() / "a.docx";
  test_support::write_text(input, "PK a document");

  const std::string lines = office_commands::answer(
      home, "convert_word_to_pdf",
      {{"inputPaths", {input.string()}}, {"outputDir", (home.documents() / "T").string()}, {"jobId", "J-1"},
       {"refreshFields", nullptr}});
  // Events come first, one a line, so the text after the last newline is the answer.
  const std::string line = lines.substr(lines.rfind('\n') + 1);
  // Searched for anywhere in the text, so the event's place among the lines is not fixed.
  EXPECT_NE(lines.find(R"({"event":"word-to-pdf-progress","target":null,"payload":{"file":{"encrypted":false,)"),
            std::string::npos)
      << lines;
  // The expected text stops where the hash value starts and the ending is checked separately,
  // which leaves the hash itself unchecked. The file's status is "failed" although the answer is
  // ok.
  const std::string head = R"({"ok":{"jobId":"J-1","files":[{"inputPath":")" + input.string() +
                           R"(","sourceName":"a.docx","outputPath":null,"outputBytes":0,"pageCount":0,"status":"failed",)"
                           R"("error":"word-render:active-content","fontNotices":[],"encrypted":false,"sourceHash":")";
  EXPECT_TRUE(line.starts_with(head)) << line;
  EXPECT_TRUE(line.ends_with(R"("}],"cancelled":false}})")) << line;
  // With "a b" as the job id the whole call answers an error, instead of a status for each file.
  EXPECT_EQ(office_commands::answer(home, "convert_word_to_pdf",
                                    {{"inputPaths", {input.string()}}, {"outputDir", "T"}, {"jobId", "a b"}}),
            R"({"error":"word-render:invalid-options"})");
  // The J-1 batch has already answered, so there is nothing to cancel and the result is false.
  EXPECT_EQ(office_commands::answer(home, "cancel_word_to_pdf", {{"jobId", "J-1"}}), R"({"ok":false})");
}

}  // namespace
