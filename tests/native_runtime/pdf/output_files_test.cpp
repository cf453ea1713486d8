// The output files of the PDF tools: names, the default folders, the hidden
// temporary name and publishing beside what is there.
#include "native_runtime/pdf/output/pdf_output_files.h"

#include <gtest/gtest.h>

#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace pdf = native_runtime::pdf;
using pdf::PdfTool;

// Checks how the PDF tools name and place their output. A name is derived from the input's stem
// and the tool, a hidden temporary file is reserved in an opened folder, and publishing moves it
// to the first free name there. The temporary output owns its file until it is published, and
// dropping it deletes the file. The fixture opens the folder once for each test, and the tests
// then look at the folder itself to see what was taken, kept or removed.
TEST(PdfOutputNames, FromTheInputsStem) {
  struct Case {
    std::string input;
    PdfTool tool;
    std::string name;
  };
  // Only the last extension goes, so "archive.tar.pdf" keeps "archive.tar". Forbidden characters
  // each become an underscore: "a:b*c?" gives "a_b_c_", and the suffix adds a second one. Blanks
  // around the stem and dots at its end are trimmed. A stem with nothing left, or one that is not
  // valid UTF-8, becomes "document".
  const Case cases[] = {
      {"/x/. .pdf", PdfTool::Encrypt, "document_encrypted.pdf"},
      {"/x/report.PDF", PdfTool::Encrypt, "report_encrypted.pdf"},
      {"archive.tar.pdf", PdfTool::Decrypt, "archive.tar_decrypted.pdf"},
      {"/x/Q3 report.PDF", PdfTool::Compress, "Q3 report_compressed.pdf"},
      {"/x/a:b*c?.pdf", PdfTool::Decrypt, "a_b_c__decrypted.pdf"},
      {"/x/ spaced. . .pdf", PdfTool::Decrypt, "spaced_decrypted.pdf"},
      {"/x/.pdf", PdfTool::Decrypt, ".pdf_decrypted.pdf"},
      {"/x/..", PdfTool::Compress, "document_compressed.pdf"},
      {"/", PdfTool::Compress, "document_compressed.pdf"},
      {"/x/bad\xff.pdf", PdfTool::Decrypt, "document_decrypted.pdf"},
      {"/x/name.pdf/", PdfTool::Decrypt, "name_decrypted.pdf"},
  };
  for (const Case& c : cases) EXPECT_EQ(pdf::pdf_output_file_name(c.tool, c.input), c.name) << c.input;
}

TEST(PdfOutputNames, ExtensionInAnyCase) {
  EXPECT_TRUE(pdf::has_pdf_extension("/x/a.PdF"));
  // A leading dot begins a name, not an extension, so ".pdf" has none.
  EXPECT_FALSE(pdf::has_pdf_extension("/x/.pdf"));
  EXPECT_FALSE(pdf::has_pdf_extension("/x/report.txt"));
  EXPECT_FALSE(pdf::has_pdf_extension("/x/pdf"));
}

class PdfOutputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(out);
    auto opened = native_runtime::core::data_folder::open_gated_folder(home.env(), out.string(), true);
    // A fatal failure here keeps the test body from running with a folder that was never opened.
    ASSERT_TRUE(opened);
    folder = std::move(*opened);
  }
  // Fills the reserved file with a known text, by which the tests recognise it after publishing.
  // The caller owns the result.
  pdf::PdfTempOutput temp() {
    auto made = pdf::pdf_temp_output_path(home.env(), folder, PdfTool::Decrypt);
    EXPECT_TRUE(made);
    test_support::write_text(made->path, "made by qpdf");
    return std::move(*made);
  }

  test_support::TempHome home{"pdf-output"};
  fs::path out = home.documents() / "out";
  native_runtime::core::data_folder::GatedFolder folder;
};

TEST_F(PdfOutputFiles, DefaultFoldersAreInDocuments) {
  EXPECT_EQ(pdf::pdf_tool_output_dir(home.env(), PdfTool::Encrypt, std::nullopt),
            home.documents() / "PlovArix" / "PDF_Encrypt");
  // A chosen folder is used as given, blanks included; the default applies when there is none.
  EXPECT_EQ(pdf::pdf_tool_output_dir(home.env(), PdfTool::Decrypt, " T "), fs::path(" T "));
}

TEST_F(PdfOutputFiles, TheTemporaryNameIsReservedPrivatelyAndNeverThroughALink) {
  // Read before the reservation, because the name carries the counter's value from before it is
  // raised.
  const std::uint64_t before = pdf::pdf_temp_name_counter.load();
  auto made = pdf::pdf_temp_output_path(home.env(), folder, PdfTool::Encrypt);
  ASSERT_TRUE(made);
  const std::string name = made->path.filename().string();
  EXPECT_TRUE(name.starts_with(".plovarix-encrypt-" + std::to_string(::getpid()) + "-")) << name;
  EXPECT_TRUE(name.ends_with("-" + std::to_string(before) + ".pdf")) << name;
  // The path is built on the folder with its links resolved, not on the text it was opened by.
  EXPECT_EQ(made->path.parent_path(), fs::canonical(out));
  // Masked to the permission bits and compared exactly: the owner may read and write, nobody else
  // has access.
  EXPECT_EQ(fs::status(made->path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Copied now, since the output is moved away and destroyed in the next step, which must delete
  // the file.
  const fs::path path = made->path;
  { auto dropped = std::move(*made); }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(PdfOutputFiles, PublishingTakesTheNextFreeNumberAndLeavesOthersAlone) {
  test_support::write_text(out / "report_decrypted.pdf", "first");
  test_support::write_text(out / "report_decrypted_1.pdf", "second");
  auto made = temp();
  const fs::path hidden = made.path;
  // The folder text "T" goes into the answer alone; the file itself lands in the folder opened by
  // the fixture.
  EXPECT_EQ(pdf::publish_pdf_output(made, "T", "report_decrypted.pdf", PdfTool::Decrypt).value(),
            "T/report_decrypted_2.pdf");
  EXPECT_EQ(test_support::read_text(out / "report_decrypted.pdf"), "first");
  EXPECT_EQ(test_support::read_text(out / "report_decrypted_1.pdf"), "second");
  EXPECT_EQ(test_support::read_text(out / "report_decrypted_2.pdf"), "made by qpdf");
  EXPECT_FALSE(fs::exists(hidden));
}

TEST_F(PdfOutputFiles, AFolderOrADanglingLinkCountsAsTaken) {
  fs::create_directories(out / "report_decrypted.pdf");
  // A check that follows links would call this name free, since its target does not exist.
  // Publishing must skip it, and the last expectation shows that nothing was written through it.
  fs::create_symlink(out / "missing", out / "report_decrypted_1.pdf");
  auto made = temp();
  EXPECT_EQ(pdf::publish_pdf_output(made, out.string(), "report_decrypted.pdf", PdfTool::Decrypt).value(),
            (out / "report_decrypted_2.pdf").string());
  EXPECT_FALSE(fs::exists(out / "missing"));
}

TEST_F(PdfOutputFiles, EveryNameTakenFailsWithTheToolsCode) {
  auto made = temp();
  test_support::write_text(out / "x_encrypted.pdf", "");
  // Together with the plain name, all 10000 candidates are taken.
  for (int n = 1; n <= 9999; ++n) test_support::write_text(out / ("x_encrypted_" + std::to_string(n) + ".pdf"), "");
  // The temporary file was reserved for Decrypt, yet the error follows the tool passed to the
  // publish call.
  EXPECT_EQ(pdf::publish_pdf_output(made, out.string(), "x_encrypted.pdf", PdfTool::Encrypt).error(),
            "pdf-encrypt:encryption-failed");
}

}  // namespace
