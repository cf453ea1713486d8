/*
 * Runs open_pdf_to_word_output with a fake xdg-open placed first on the PATH, which writes its
 * arguments to a log. The returned verdict shows whether a document was accepted, and the log
 * shows whether the opener was started. The tests go from a good document through refused paths
 * and a refused package to an opener that cannot be run.
 */
#include "native_runtime/pdf/docx_write/open_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "native_runtime/pdf/docx_support/docx_support.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace native_runtime::pdf::docx_write;

const std::string kPath = "pdf-to-word:output-path";

class OpenPdfToWordOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must exist before the script is written into it.
    fs::create_directories(bin);
    // A fake opener that logs its arguments, one call a line.
    test_support::write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + log.string() + "\"\n");
    // The script needs its execute bit to be started; the last test takes it away again.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The fake's folder comes first, so it is found ahead of a real xdg-open in /usr/bin.
    home.set("PATH", bin.string() + ":/usr/bin:/bin");
    docx_test::write_zip(good, docx_test::minimal_package());
  }
  std::string verdict(const std::string& path) {
    const auto opened = open_pdf_to_word_output(home.env(), path);
    return opened ? "opened" : opened.error();
  }

  // Must stay the first member: the paths below are initialised from it in order of declaration.
  test_support::TempHome home{"pdf-to-word-open"};
  const fs::path bin = home.outside() / "bin";
  const fs::path log = home.outside() / "opener.log";
  const fs::path good = home.documents() / "report.docx";
};

TEST_F(OpenPdfToWordOutput, AGoodDocumentGoesToTheDesktopOpenerOnce) {
  EXPECT_EQ(verdict(good.string()), "opened");
  // The opener may still be running when the call returns, so the log is polled until it has text.
  ASSERT_TRUE(test_support::eventually([&] { return !test_support::read_text(log).empty(); }));
  // Comparing the whole log also catches a second call, which would have added another line, and
  // extra arguments, which would stand on the same line.
  EXPECT_EQ(test_support::read_text(log), good.string() + "\n");
}

TEST_F(OpenPdfToWordOutput, RefusedBeforeThePackageIsRead) {
  // Each of these holds a good package or none: only the path is judged.
  fs::copy_file(good, home.documents() / "x.DOCX");
  // The link points to the accepted document, so it is refused for being a link.
  fs::create_symlink(good, home.documents() / "link.docx");
  fs::create_directory(home.documents() / "folder.docx");
  {
    // The inner scope closes the new file before it is resized.
    std::ofstream big(home.documents() / "big.docx");
  }
  fs::resize_file(home.documents() / "big.docx", 70000000);
  fs::copy_file(good, home.outside() / "outside.docx");
  // The first path is relative, and the last names a file with nothing before its extension.
  for (const fs::path& path : {fs::path("report.docx"), home.documents() / "x.DOCX", home.documents() / "link.docx",
                               home.documents() / "folder.docx", home.documents() / "big.docx",
                               home.documents() / "missing.docx", home.outside() / "outside.docx",
                               home.documents() / ".docx"}) {
    EXPECT_EQ(verdict(path.string()), kPath) << path;
  }
  EXPECT_TRUE(test_support::read_text(log).empty());
}

TEST_F(OpenPdfToWordOutput, ARefusedPackageAnswersItsOwnCode) {
  // The path itself is acceptable here, so the answer comes from the package check and not from
  // the path rules.
  docx_test::Package macro = docx_test::minimal_package();
  macro.add("word/vbaProject.bin", "macro");
  docx_test::write_zip(home.documents() / "macro.docx", macro);
  EXPECT_EQ(verdict((home.documents() / "macro.docx").string()), "pdf-to-word:output-invalid");
  EXPECT_TRUE(test_support::read_text(log).empty());
}

TEST_F(OpenPdfToWordOutput, AnOpenerThatCannotStart) {
  // Leaves the fake readable but not executable. The PATH is then cut down to its folder, so no
  // real opener can step in, and the good document still gets the path code.
  fs::permissions(bin / "xdg-open", fs::perms::owner_read | fs::perms::owner_write);
  home.set("PATH", bin.string());
  EXPECT_EQ(verdict(good.string()), kPath);
}

}  // namespace
