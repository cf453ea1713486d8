// decrypt_pdf through the command layer, with the real qpdf and with a
// logging wrapper around it.
#include <gtest/gtest.h>

#include "native_runtime/pdf/pdf_fixtures.h"
#include "native_runtime/pdf/probe_calls.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;
using pdf_test::ProbeCalls;

// gtest builds a new fixture object for each test, so each starts with its own home, a two-page
// plain PDF and an encrypted copy whose password is secret123. SetUp does not make the output
// folder.
class DecryptPdf : public ::testing::Test {
 protected:
  void SetUp() override {
    pdf_test::make_pdf(plain, 2);
    pdf_test::make_encrypted(plain, encrypted, "secret123");
  }
  static Json args(const fs::path& in, const std::string& password, Json out_dir) {
    return Json{{"inputPath", in.string()}, {"password", password}, {"outputDir", std::move(out_dir)}};
  }

  // Members are initialised in this order, and the paths and the command environment are taken
  // from home, so home must stay first. It is also destroyed last, after calls.
  test_support::TempHome home{"decrypt-pdf"};
  fs::path plain = home.documents() / "in" / "in.pdf";
  fs::path encrypted = home.documents() / "in" / "enc.pdf";
  fs::path out = home.documents() / "T";
  ProbeCalls calls{home.env()};
};

TEST_F(DecryptPdf, PublishesAnUnencryptedCopyUnderAFreeName) {
  EXPECT_EQ(calls.call("decrypt_pdf", args(encrypted, "secret123", out.string())),
            ProbeCalls::ok((out / "enc_decrypted.pdf").string()));
  // The same call again must not overwrite the first result, so the second copy takes the suffix
  // _1.
  EXPECT_EQ(calls.call("decrypt_pdf", args(encrypted, "secret123", out.string())),
            ProbeCalls::ok((out / "enc_decrypted_1.pdf").string()));
  const std::string shown = pdf_test::run_tool("qpdf", {"--show-encryption", (out / "enc_decrypted.pdf").string()});
  EXPECT_NE(shown.find("File is not encrypted"), std::string::npos) << shown;
  EXPECT_EQ(test_support::folder_names(out),
            (std::vector<std::string>{"enc_decrypted.pdf", "enc_decrypted_1.pdf"}));
}

TEST_F(DecryptPdf, ThePasswordTravelsOnStandardInputOnly) {
  pdf_test::FakeQpdf fake(home);
  fake.install_logging_wrapper();
  ProbeCalls logged(fake.env());
  // The link shows which path goes where: qpdf is given the resolved target, while the published
  // name comes from the link.
  const fs::path link = home.documents() / "in" / "through-link.pdf";
  fs::create_symlink(encrypted, link);
  ASSERT_EQ(logged.call("decrypt_pdf", args(link, "secret123", out.string())),
            ProbeCalls::ok((out / "through-link_decrypted.pdf").string()));
  // One command gives two qpdf runs: the decryption, then a page count of the file just written.
  auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(runs[0].size(), 5u);
  EXPECT_EQ(runs[0][0], "--warning-exit-0");
  EXPECT_EQ(runs[0][1], "--decrypt");
  EXPECT_EQ(runs[0][2], fs::canonical(encrypted).string());
  // qpdf writes to a temporary name inside the resolved output folder, not to the published name.
  EXPECT_EQ(fs::path(runs[0][3]).parent_path(), fs::canonical(out));
  EXPECT_TRUE(fs::path(runs[0][3]).filename().string().starts_with(".plovarix-decrypt-"));
  EXPECT_EQ(runs[0][4], "--password-file=-");
  EXPECT_EQ(fake.stdin_of(0), "secret123\n");
  EXPECT_EQ(runs[1], (std::vector<std::string>{"--show-npages", runs[0][3]}));

  // An empty password drops the password-file argument, so the run has four arguments instead of
  // five and nothing on standard input. The log keeps growing, so this call's runs are at 2 and 3.
  ASSERT_EQ(logged.call("decrypt_pdf", args(plain, "", out.string())),
            ProbeCalls::ok((out / "in_decrypted.pdf").string()));
  runs = fake.runs();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[2].size(), 4u);
  EXPECT_EQ(fake.stdin_of(2), "");
}

TEST_F(DecryptPdf, AWrongPasswordLeavesNothing) {
  EXPECT_EQ(calls.call("decrypt_pdf", args(encrypted, "wrong-one", out.string())),
            ProbeCalls::error("pdf-decrypt:invalid-password"));
  // The output folder exists although the call failed; a temporary file left in it would fail the
  // next check.
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(test_support::folder_names(out).empty());
}

TEST_F(DecryptPdf, TheDecryptedPageLimit) {
  const fs::path many = home.documents() / "in" / "many.pdf";
  pdf_test::make_pdf(many, 201);
  EXPECT_EQ(calls.call("decrypt_pdf", args(many, "", out.string())), ProbeCalls::error("pdf-decrypt:too-many-pages"));
  EXPECT_TRUE(test_support::folder_names(out).empty());
  // The limit is inclusive: 201 pages are refused above, 200 pass here.
  pdf_test::make_pdf(many, 200);
  EXPECT_EQ(calls.call("decrypt_pdf", args(many, "", out.string())),
            ProbeCalls::ok((out / "many_decrypted.pdf").string()));
}

TEST_F(DecryptPdf, InputsAndFolders) {
  const fs::path in = home.documents() / "in";
  fs::copy_file(plain, in / "report.txt");
  // The bytes are those of a valid PDF, so the refusal comes from the .txt extension; upper-case
  // .PDF is accepted below.
  EXPECT_EQ(calls.call("decrypt_pdf", args(in / "report.txt", "", out.string())),
            ProbeCalls::error("pdf-decrypt:invalid-pdf"));
  EXPECT_EQ(calls.call("decrypt_pdf", args(in / "missing.pdf", "", out.string())),
            ProbeCalls::error("pdf-decrypt:invalid-pdf"));
  fs::copy_file(plain, in / "report.PDF");
  const fs::path defaulted = home.documents() / "PlovArix" / "PDF_Decrypt";
  // The explicit length 3 keeps the NUL inside the string; without it the literal would end after
  // T. Such a folder, like the blank one below, gives way to the default folder.
  EXPECT_EQ(calls.call("decrypt_pdf", args(in / "report.PDF", "", std::string("T\0x", 3))),
            ProbeCalls::ok((defaulted / "report_decrypted.pdf").string()));
  EXPECT_EQ(calls.call("decrypt_pdf", args(in / "report.PDF", "", " ")),
            ProbeCalls::ok((defaulted / "report_decrypted_1.pdf").string()));
  EXPECT_EQ(calls.call("decrypt_pdf", args(in / "report.PDF", "", home.outside().string())),
            ProbeCalls::error("pdf-decrypt:output-path"));
  test_support::write_text(in / "empty.pdf", "");
  EXPECT_EQ(calls.call("decrypt_pdf", args(in / "empty.pdf", "", out.string())),
            ProbeCalls::error("pdf-decrypt:invalid-pdf"));
  EXPECT_TRUE(test_support::folder_names(out).empty());
}

}  // namespace
