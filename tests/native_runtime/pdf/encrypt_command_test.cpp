// encrypt_pdf through the command layer, with the real qpdf and with fake
// ones that log what they were given.
#include <gtest/gtest.h>

#include <fstream>

#include "native_runtime/pdf/encrypt/pdf_encrypt.h"
#include "native_runtime/pdf/pdf_fixtures.h"
#include "native_runtime/pdf/probe_calls.h"
#include "support/file_text.h"
#include "support/seams/pdf.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;
using pdf_test::ProbeCalls;

// The default permissions in args(). They differ from the command's own defaults, so tests can see
// that what was asked for reaches qpdf.
const Json kLowNoCopy = Json{{"printing", "lowResolution"}, {"copying", false}};

// Gives each test a two-page input and an existing, empty output folder in a temporary home. The
// home is declared first because the paths and the command caller are built from it.
class EncryptPdf : public ::testing::Test {
 protected:
  void SetUp() override {
    pdf_test::make_pdf(input, 2);
    fs::create_directories(out);
  }
  // The folder is taken as Json and not as a path, so a test can also pass null or a string of
  // blanks.
  Json args(const fs::path& in, const std::string& password, Json out_dir, Json permissions = kLowNoCopy) const {
    return Json{{"inputPath", in.string()}, {"password", password}, {"permissions", std::move(permissions)},
                {"outputDir", std::move(out_dir)}};
  }
  // Lists the temporary files of an encryption, which must be gone once the command has answered.
  std::vector<std::string> hidden(const fs::path& folder) const {
    return pdf_test::names_starting(folder, ".plovarix-encrypt-");
  }

  test_support::TempHome home{"encrypt-pdf"};
  fs::path input = home.documents() / "in" / "report.pdf";
  fs::path out = home.documents() / "T";
  ProbeCalls calls{home.env()};
};

TEST_F(EncryptPdf, PublishesA256BitCopyWithTheAskedPermissions) {
  EXPECT_EQ(calls.call("encrypt_pdf", args(input, "correct horse", out.string())),
            ProbeCalls::ok((out / "report_encrypted.pdf").string()));
  // The same call again must leave the first copy alone and take the next free name.
  EXPECT_EQ(calls.call("encrypt_pdf", args(input, "correct horse", out.string())),
            ProbeCalls::ok((out / "report_encrypted_1.pdf").string()));
  const fs::path made = out / "report_encrypted.pdf";
  // Run directly because the answer is the exit code, not the output: qpdf exits with 0 here when
  // the file needs a password to open.
  auto requires_password = os::run_with_deadline({.program = "qpdf", .args = {"--requires-password", made.string()}},
                                                 std::chrono::seconds(30));
  ASSERT_TRUE(requires_password && requires_password->status);
  EXPECT_EQ(requires_password->status->code, 0);
  const std::string shown =
      pdf_test::run_tool("qpdf", {"--show-encryption", "--password=correct horse", made.string()});
  // Revision 6 of the standard security handler is the one used with 256-bit AES keys.
  EXPECT_NE(shown.find("R = 6"), std::string::npos) << shown;
  EXPECT_NE(shown.find("print low resolution: allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("print high resolution: not allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("extract for any purpose: not allowed"), std::string::npos) << shown;
  // Opening with the password and counting the 2 pages of the input shows that the content
  // survived the encryption.
  EXPECT_EQ(pdf_test::run_tool("qpdf", {"--password=correct horse", "--show-npages", made.string()}), "2\n");
  EXPECT_TRUE(hidden(out).empty());
}

TEST_F(EncryptPdf, PasswordsOfEveryKindReopen) {
  // A leading dash could be mistaken for an option, and the accented letters and euro sign take
  // several bytes in UTF-8. The "1" is a separate literal because it would otherwise be read as
  // part of the hex escape before it.
  for (const std::string password : {"correct horse", "-abcdefgh", "p\xc3\xa4ssw\xc3\xb6rt\xe2\x82\xac" "1"}) {
    const Json answer = Json::parse(calls.call("encrypt_pdf", args(input, password, out.string(), Json::object())));
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    pdf_test::run_tool("qpdf", {"--password=" + password, "--check", answer["ok"].get<std::string>()});
  }
}

TEST_F(EncryptPdf, NoPasswordOnAnyCommandLine) {
  pdf_test::FakeQpdf fake(home);
  // The wrapper records the arguments and the standard input of each run, which the checks below
  // read back by run number.
  fake.install_logging_wrapper();
  ProbeCalls logged(fake.env());
  // A known owner password makes the whole argument file predictable. It is sent as hex bytes, and
  // "f" is 0x66, so 64 of them appear as 128 sixes.
  native_runtime::pdf::set_owner_password_for_testing(std::string(64, 'f'));
  const Json answer = Json::parse(logged.call("encrypt_pdf", args(input, "-abcdefgh", out.string())));
  // Reset before the first assertion, because a failing ASSERT leaves the test at once and the
  // fixed password would carry over into later tests.
  native_runtime::pdf::set_owner_password_for_testing(std::nullopt);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const auto runs = fake.runs();
  // The three runs are the page count, the encryption with its arguments read from standard input,
  // and the check of the temporary file with the password.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"--show-npages", fs::canonical(input).string()}));
  EXPECT_EQ(runs[1], (std::vector<std::string>{"@-"}));
  // "2d6162636465666768" is "-abcdefgh" in hex. The last line, the output path, is random, so it
  // is taken from the third run, which also shows that the file checked is the file written.
  EXPECT_EQ(fake.stdin_of(1), "--warning-exit-0\n--password-mode=hex-bytes\n--encrypt\n2d6162636465666768\n" +
                                  std::string(128, '6') +
                                  "\n256\n--print=low\n--extract=n\n--modify-other=y\n--annotate=y\n--form=y\n"
                                  "--accessibility=y\n--assemble=y\n--\n" +
                                  fs::canonical(input).string() + "\n" + runs[2][3] + "\n");
  ASSERT_EQ(runs[2].size(), 4u);
  EXPECT_EQ((std::vector<std::string>(runs[2].begin(), runs[2].begin() + 3)),
            (std::vector<std::string>{"--password-mode=unicode", "--password-file=-", "--check"}));
  EXPECT_TRUE(fs::path(runs[2][3]).filename().string().starts_with(".plovarix-encrypt-"));
  // The temporary file lies in the output folder itself, next to where the result is published.
  EXPECT_EQ(fs::path(runs[2][3]).parent_path(), fs::canonical(out));
  EXPECT_EQ(fake.stdin_of(2), "-abcdefgh\n");
  // The dash is left out of the search so that the password would be found in any argument, even
  // behind an option prefix.
  for (const auto& run : runs)
    for (const auto& arg : run) EXPECT_EQ(arg.find("abcdefgh"), std::string::npos) << arg;
}

TEST_F(EncryptPdf, InputsThatAreRefusedBeforeAnythingIsWritten) {
  pdf_test::FakeQpdf fake(home);
  fake.install_logging_wrapper();
  ProbeCalls logged(fake.env());
  const fs::path in = input.parent_path();
  fs::create_symlink(input, in / "link.pdf");
  fs::create_directories(in / "folder.pdf");
  fs::copy_file(input, in / "report.txt");
  test_support::write_text(in / "empty.pdf", "");
  {
    std::ofstream(in / "huge.pdf").close();
    // 157286401 bytes is one more than 150 MiB. Resizing fills the file with zeros without writing
    // them out one by one.
    fs::resize_file(in / "huge.pdf", 157286401);
  }
  const fs::path fresh = home.documents() / "fresh";
  for (const auto& name : {"link.pdf", "folder.pdf", "report.txt", "empty.pdf"}) {
    EXPECT_EQ(logged.call("encrypt_pdf", args(in / name, "correct horse", fresh.string())),
              ProbeCalls::error("pdf-encrypt:invalid-pdf")) << name;
  }
  EXPECT_EQ(logged.call("encrypt_pdf", args(in / "huge.pdf", "correct horse", fresh.string())),
            ProbeCalls::error("pdf-encrypt:input-too-large"));
  // The refusals so far were made from the file itself, without starting qpdf.
  EXPECT_TRUE(fake.runs().empty());
  // The input is missing as well, so this answer shows that the password is judged before the file
  // is looked at.
  EXPECT_EQ(logged.call("encrypt_pdf", args(in / "missing.pdf", "abc1234", fresh.string())),
            ProbeCalls::error("pdf-encrypt:password-too-short"));
  fs::resize_file(in / "huge.pdf", 157286400);
  // At the limit the size passes; the zeros are then no PDF to qpdf.
  EXPECT_EQ(logged.call("encrypt_pdf", args(in / "huge.pdf", "correct horse", fresh.string())),
            ProbeCalls::error("pdf-encrypt:invalid-pdf"));
  // The single run is the page count, which fails on the zeros and ends the command before the
  // output folder is made.
  EXPECT_EQ(fake.runs().size(), 1u);
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(EncryptPdf, PageLimitsAndEncryptedInputs) {
  const fs::path many = home.documents() / "in" / "many.pdf";
  const fs::path fresh = home.documents() / "fresh";
  // 200 pages is the most accepted. The refusal at 201 comes before the output folder exists, and
  // the same path is then created by the accepted call.
  pdf_test::make_pdf(many, 201);
  EXPECT_EQ(calls.call("encrypt_pdf", args(many, "correct horse", fresh.string())),
            ProbeCalls::error("pdf-encrypt:too-many-pages"));
  EXPECT_FALSE(fs::exists(fresh));
  pdf_test::make_pdf(many, 200);
  EXPECT_EQ(calls.call("encrypt_pdf", args(many, "correct horse", fresh.string())),
            ProbeCalls::ok((fresh / "many_encrypted.pdf").string()));
  const fs::path locked = home.documents() / "in" / "locked.pdf";
  // An input that already needs a password gets its own code, so it is not reported as a broken
  // PDF.
  pdf_test::make_encrypted(input, locked, "secret123");
  EXPECT_EQ(calls.call("encrypt_pdf", args(locked, "correct horse", out.string())),
            ProbeCalls::error("pdf-encrypt:password-protected"));
  EXPECT_TRUE(test_support::folder_names(out).empty());
}

TEST_F(EncryptPdf, TheOutputFolder) {
  EXPECT_EQ(calls.call("encrypt_pdf", args(input, "correct horse", out.string() + "\nx")),
            ProbeCalls::error("pdf-encrypt:output-path"));
  const fs::path defaulted = home.documents() / "PlovArix" / "PDF_Encrypt";
  // Blanks and null both select the default folder. The second call finds the first result there
  // and takes _1, which shows that both lead to the same place.
  EXPECT_EQ(calls.call("encrypt_pdf", args(input, "correct horse", "   ")),
            ProbeCalls::ok((defaulted / "report_encrypted.pdf").string()));
  EXPECT_EQ(calls.call("encrypt_pdf", args(input, "correct horse", nullptr)),
            ProbeCalls::ok((defaulted / "report_encrypted_1.pdf").string()));
  EXPECT_EQ(calls.call("encrypt_pdf", args(input, "correct horse", home.outside().string())),
            ProbeCalls::error("pdf-encrypt:output-path"));
}

TEST_F(EncryptPdf, AFailedEncryptionLeavesNoTemporaryFile) {
  pdf_test::FakeQpdf fake(home);
  ProbeCalls faked(fake.env());
  // The page count succeeds and the encryption run exits with 2, so the failure comes from the
  // engine itself.
  fake.install("case \"$1\" in --show-npages) echo 2;; *) echo 'qpdf: something broke' >&2; exit 2;; esac");
  EXPECT_EQ(faked.call("encrypt_pdf", args(input, "correct horse", out.string())),
            ProbeCalls::error("pdf-encrypt:engine-failed"));
  // The encryption run reads its input and exits with 0 but writes nothing, so the missing output
  // has to be noticed without help from the exit code.
  fake.install("case \"$1\" in --show-npages) echo 2;; @-) cat >/dev/null;; *) exit 2;; esac");
  EXPECT_EQ(faked.call("encrypt_pdf", args(input, "correct horse", out.string())),
            ProbeCalls::error("pdf-encrypt:output-invalid"));
  // The last line on standard input is the output path, so this script does create a file there.
  // The check run then exits with 3, and the command must refuse to publish a file it could not
  // verify.
  fake.install("case \"$1\" in --show-npages) echo 2;; @-) out=$(tail -n 1); echo pdf > \"$out\";; *) exit 3;; esac");
  EXPECT_EQ(faked.call("encrypt_pdf", args(input, "correct horse", out.string())),
            ProbeCalls::error("pdf-encrypt:verification-failed"));
  // Covers the three failures together: neither a temporary file nor a published one is left.
  EXPECT_TRUE(test_support::folder_names(out).empty());
  EXPECT_EQ(faked.call("encrypt_pdf", args(home.documents() / "in" / "missing.pdf", "correct horse", out.string())),
            ProbeCalls::error("pdf-encrypt:invalid-pdf"));
}

// Nothing is installed in the fake environment, so the lookup finds no program to run and the
// command answers with a code of its own instead of an engine failure.
TEST_F(EncryptPdf, NoQpdfAnywhere) {
  pdf_test::FakeQpdf fake(home);
  ProbeCalls faked(fake.env());
  EXPECT_EQ(faked.call("encrypt_pdf", args(input, "correct horse", out.string())),
            ProbeCalls::error("pdf-encrypt:qpdf-unavailable"));
}

}  // namespace
