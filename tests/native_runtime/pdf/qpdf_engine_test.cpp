// The qpdf engine: where qpdf is found, how a run feeds and drains it and
// ends it on time, and what its error texts stand for.
#include "native_runtime/core/pdf_engine/qpdf_engine.h"

#include <gtest/gtest.h>

#include <string>

#include "native_runtime/pdf/pdf_fixtures.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/seams/pdf.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace pdf = native_runtime::pdf;
namespace pdf_engine = native_runtime::core::pdf_engine;
using pdf_test::FakeQpdf;

// Tests the engine that finds qpdf, runs it and interprets what it says. Most tests install a
// shell script as qpdf, run it through the engine and compare the exit code, the captured streams
// and the files the script wrote. Errors of a run carry the code its caller passed in, while a
// program that starts and exits with a failure is still a normal result. The last tests need no
// process: they feed texts straight to the failure classifier and the page count parser.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The fake lives below the temporary home, so the home is declared first. The fake's destructor
// restores the development folder and the time limit, so the tests may change both without undoing
// it.
class QpdfEngine : public ::testing::Test {
 protected:
  test_support::TempHome home{"qpdf-engine"};
  FakeQpdf fake{home};
};

TEST_F(QpdfEngine, TheExecutablesFolderWinsOverTheDevelopmentFolder) {
  const fs::path development = home.tmp() / "dev";
  fs::create_directories(development);
  test_support::write_text(development / "qpdf", "#!/bin/sh\n");
  // The fake has switched this folder off; it is turned on again so that both places can compete.
  // It is found while it is alone and loses once a program is installed in the executable's
  // folder.
  pdf::set_qpdf_development_dir_for_testing(development);
  EXPECT_EQ(pdf_engine::locate_qpdf(fake.env()).value(), development / "qpdf");
  fake.install("exit 0");
  EXPECT_EQ(pdf_engine::locate_qpdf(fake.env()).value(), fake.program());
}

TEST_F(QpdfEngine, NothingAnywhereIsUnavailable) {
  // The locator is not told which tool asks, so its error has the decrypt prefix for all of them.
  EXPECT_EQ(pdf_engine::locate_qpdf(fake.env()).error(), "pdf-decrypt:qpdf-unavailable");
}

TEST_F(QpdfEngine, AFolderNamedQpdfIsFoundButDoesNotRun) {
  // Locating accepts whatever exists at the path. The start is what fails, and it answers with the
  // caller's code.
  fs::create_directories(fake.program());
  ASSERT_EQ(pdf_engine::locate_qpdf(fake.env()).value(), fake.program());
  EXPECT_EQ(pdf_engine::run_qpdf(fake.env(), fake.program(), {"--version"}, std::nullopt, true, "caller:code").error(),
            "caller:code");
}

TEST_F(QpdfEngine, ARunThatOutlivesTheLimitIsEndedWithNothingLeft) {
  // A duration no other test uses marks the fake's sleeps, one of them in the background.
  const std::string marker = "36" + std::to_string(::getpid()) + ".25";
  // The shell has two children, one in the background. Ending the shell alone would leave both
  // sleeping, so the whole process tree has to go.
  fake.install("sleep " + marker + " & sleep " + marker + "; wait");
  pdf::set_qpdf_time_limit_for_testing(std::chrono::milliseconds(300));
  EXPECT_EQ(pdf_engine::run_qpdf(fake.env(), fake.program(), {}, std::nullopt, true, "caller:timeout").error(),
            "caller:timeout");
  // Polled, because killed processes may take a moment to disappear from the process list.
  EXPECT_TRUE(test_support::eventually([&] { return pdf_test::processes_mentioning(marker) == 0; }));
}

TEST_F(QpdfEngine, LargeOutputOnBothStreamsComesBackWhole) {
  // One MiB on each stream is more than a pipe holds by default. An engine that read one stream to
  // its end before the other could block the script for good, so both must be drained together.
  fake.install("head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2; exit 3");
  auto ran = pdf_engine::run_qpdf(fake.env(), fake.program(), {}, std::nullopt, true, "caller:code");
  ASSERT_TRUE(ran) << ran.error();
  // A failing exit is handed back as a value and not turned into the caller's error code.
  EXPECT_EQ(ran->exit_code, 3u);
  EXPECT_EQ(ran->stdout_bytes.view(), std::string(1048576, 'o'));
  EXPECT_EQ(ran->stderr_bytes.view(), std::string(1048576, 'e'));
}

TEST_F(QpdfEngine, StandardInputArrivesExactlyThenEnds) {
  // cat returns only when its input is closed, so this also proves that the engine ends the
  // stream. The printf closes each argument with a bar, which shows that "-a b" stays one argument
  // and "@c" is passed untouched.
  fake.install("cat > '" + (fake.log_dir() / "in").string() + "'; printf '%s|' \"$@\"");
  // The explicit length of 11 keeps the zero byte and what follows it; without it the string would
  // stop after "pass".
  const std::string input = std::string("pass\0word\r\n", 11) + "tail";
  auto ran = pdf_engine::run_qpdf(fake.env(), fake.program(), {"-a b", "@c"}, bytes_of(input), true, "caller:code");
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0u);
  EXPECT_EQ(test_support::read_text(fake.log_dir() / "in"), input);
  EXPECT_EQ(ran->stdout_bytes.view(), "-a b|@c|");
}

TEST_F(QpdfEngine, WithoutInputTheNullDeviceAndWithoutCaptureNoOutput) {
  fake.install("wc -c; echo said");
  auto ran = pdf_engine::run_qpdf(fake.env(), fake.program(), {}, std::nullopt, true, "caller:code");
  ASSERT_TRUE(ran);
  // The count of 0 shows that the input ended at once instead of waiting for somebody to type.
  EXPECT_EQ(ran->stdout_bytes.view(), "0\nsaid\n");
  auto quiet = pdf_engine::run_qpdf(fake.env(), fake.program(), {}, std::nullopt, false, "caller:code");
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->stdout_bytes.empty());
}

TEST_F(QpdfEngine, APasswordArrivesAsOneLineEndedByALineFeed) {
  fake.install("cat > '" + (fake.log_dir() / "in").string() + "'");
  ASSERT_TRUE(
      pdf_engine::run_qpdf_with_password(fake.env(), fake.program(), {"--password-file=-"}, "  blanks \xe2\x82\xac"));
  // The blanks and the UTF-8 bytes stay as they are, and one line feed is added.
  EXPECT_EQ(test_support::read_text(fake.log_dir() / "in"), "  blanks \xe2\x82\xac\n");
  // Without a password the input is empty, with no lone line feed. The script truncates its file
  // on each run, so the earlier text cannot show through.
  ASSERT_TRUE(pdf_engine::run_qpdf_with_password(fake.env(), fake.program(), {}, std::nullopt));
  EXPECT_EQ(test_support::read_text(fake.log_dir() / "in"), "");
}

TEST(QpdfFailures, ClassifyByTheFirstGroupThatMatches) {
  struct Case {
    std::string text;
    std::string decrypt;
    std::string encrypt;
  };
  // The order of the groups decides: a text with both "invalid password" and "damaged PDF" is a
  // password failure. "encrypted file" means password-protected to Encrypt alone; Decrypt gives
  // its general code. Case is ignored for ASCII letters only, so the accented capital does not
  // match.
  const Case cases[] = {
      {"qpdf: x.pdf: INVALID PASSWORD", "pdf-decrypt:invalid-password", "pdf-encrypt:password-protected"},
      {"the password supplied is incorrect", "pdf-decrypt:invalid-password", "pdf-encrypt:password-protected"},
      {"x.pdf: encrypted file", "pdf-decrypt:decryption-failed", "pdf-encrypt:password-protected"},
      {"invalid password; damaged PDF", "pdf-decrypt:invalid-password", "pdf-encrypt:password-protected"},
      {"x: can't find PDF header", "pdf-decrypt:invalid-pdf", "pdf-encrypt:invalid-pdf"},
      {"this is Not A PDF", "pdf-decrypt:invalid-pdf", "pdf-encrypt:invalid-pdf"},
      {"open x.pdf: No such file or directory", "pdf-decrypt:decryption-failed", "pdf-encrypt:encryption-failed"},
      {"\xc3\x89NCRYPTED FILE", "pdf-decrypt:decryption-failed", "pdf-encrypt:encryption-failed"},
      {"", "pdf-decrypt:decryption-failed", "pdf-encrypt:encryption-failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pdf_engine::classify_qpdf_failure(bytes_of(c.text), pdf_engine::QpdfTool::Decrypt), c.decrypt) << c.text;
    EXPECT_EQ(pdf_engine::classify_qpdf_failure(bytes_of(c.text), pdf_engine::QpdfTool::Encrypt), c.encrypt) << c.text;
  }
}

TEST(QpdfFailures, PageCountReadsOneUnsigned32BitNumber) {
  EXPECT_EQ(pdf_engine::parse_qpdf_page_count(bytes_of("12\n")), 12u);
  EXPECT_EQ(pdf_engine::parse_qpdf_page_count(bytes_of(" +7 ")), 7u);
  EXPECT_EQ(pdf_engine::parse_qpdf_page_count(bytes_of("0")), 0u);
  // The largest 32-bit value is accepted, and one more is refused instead of wrapping to 0.
  // Surrounding blanks and a plus sign are allowed, a second number is not.
  EXPECT_EQ(pdf_engine::parse_qpdf_page_count(bytes_of("4294967295")), 4294967295u);
  EXPECT_FALSE(pdf_engine::parse_qpdf_page_count(bytes_of("4294967296")));
  EXPECT_FALSE(pdf_engine::parse_qpdf_page_count(bytes_of("-3")));
  EXPECT_FALSE(pdf_engine::parse_qpdf_page_count(bytes_of("")));
  EXPECT_FALSE(pdf_engine::parse_qpdf_page_count(bytes_of("1 2")));
}

}  // namespace
