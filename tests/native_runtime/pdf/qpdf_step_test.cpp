// The cancellable qpdf step: the conversion flags around one run, its stop
// and time-out answers, and the readings of its output.
#include "native_runtime/core/pdf_engine/qpdf_step.h"

#include <gtest/gtest.h>

#include <thread>

#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/pdf/compress/compress_pdf.h"
#include "native_runtime/pdf/output/pdf_output_files.h"
#include "native_runtime/pdf/pdf_fixtures.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/seams/pdf.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace pdf = native_runtime::pdf;
namespace pdf_engine = native_runtime::core::pdf_engine;
namespace conversion = native_runtime::core::conversion;
using pdf_test::FakeQpdf;

// Tests the qpdf step that a user can cancel. A run belongs to a conversion whose stop flag and
// child pid are shared by the whole process: the step records its child there, and a cancel raises
// the flag, takes the pid and kills the process tree. The tests run fake programs on a second
// thread where they must act in the middle of a run, then check the answer, the recorded pid and
// that no process is left. The last tests cover the readings of qpdf's output, the output names
// and the size target.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class QpdfStep : public ::testing::Test {
 protected:
  // The step's flags are process-wide, so each test works inside a conversion of its own.
  void SetUp() override {
    guard = conversion::begin_conversion();
    ASSERT_TRUE(guard);
  }
  void TearDown() override {
    guard.reset();
    // The fake's destructor restores the engine's time limit but not this one, which belongs to
    // the step.
    pdf::set_qpdf_step_limit_for_testing(pdf_engine::kQpdfTimeLimit);
  }
  base::Result<pdf_engine::QpdfOutput> run(const std::vector<std::string>& args = {"--show-npages", "x.pdf"}) {
    return pdf_engine::block_on_pdf_compress(fake.env(), fake.program(), args);
  }
  // A fake that notes its pid and then sleeps, marked so its processes can be found.
  void install_sleeper() {
    // The prefix and the fraction differ from the marker in the engine tests, and the pid keeps
    // parallel test processes apart.
    marker = "37" + std::to_string(::getpid()) + ".5";
    // $$ is the shell's own pid, the very process the step started, so it can be compared with the
    // recorded child. The two sleeps are children that must end with it.
    fake.install("echo $$ > '" + (fake.log_dir() / "pid").string() + "'; sleep " + marker + " & sleep " + marker +
                 "; wait");
  }
  int recorded_pid() const {
    const std::string text = test_support::read_text(fake.log_dir() / "pid");
    // Answers 0 while there is no text yet, which lets a caller poll until the script has started.
    return text.empty() ? 0 : std::stoi(text);
  }

  test_support::TempHome home{"qpdf-step"};
  FakeQpdf fake{home};
  std::optional<conversion::ConversionGuard> guard;
  std::string marker;
};

TEST_F(QpdfStep, AStopAskedBeforeStartsNothing) {
  // The script would leave this file behind at once, so its absence proves that qpdf was not
  // started.
  fake.install("echo started > '" + (fake.log_dir() / "started").string() + "'");
  conversion::request_conversion_stop();
  EXPECT_EQ(run().error(), "pdf-compress:cancelled");
  EXPECT_FALSE(fs::exists(fake.log_dir() / "started"));
}

TEST_F(QpdfStep, AFailingExitIsAnOrdinaryOutput) {
  fake.install("echo 12; echo 'qpdf: warning' >&2; exit 2");
  auto ran = run();
  // The step does not judge the exit code; that is left to the readings tested further down.
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 2u);
  EXPECT_EQ(ran->stdout_bytes.view(), "12\n");
  EXPECT_EQ(ran->stderr_bytes.view(), "qpdf: warning\n");
}

TEST_F(QpdfStep, CancelConvertEndsTheRunningFake) {
  install_sleeper();
  std::optional<base::Result<pdf_engine::QpdfOutput>> answer;
  std::thread runner([&] { answer = run(); });
  // Waits for both the script's note and the recorded pid. A cancel sent earlier could find no
  // child to kill and would test a different path.
  ASSERT_TRUE(test_support::eventually([&] { return recorded_pid() != 0 && conversion::CONVERSION_CHILD_PID.load() != 0; }));
  EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), static_cast<std::uint32_t>(recorded_pid()));
  // What cancel_convert does.
  conversion::request_conversion_stop();
  // Taking the child hands over its pid, and killing the tree reaches the sleeps as well as the
  // shell.
  os::kill_process_tree(conversion::take_conversion_child());
  runner.join();
  // The killed child must be reported as cancelled and not as a failed compression.
  EXPECT_EQ(answer->error(), "pdf-compress:cancelled");
  EXPECT_TRUE(test_support::eventually([&] { return pdf_test::processes_mentioning(marker) == 0; }));
  EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 0u);
}

TEST_F(QpdfStep, AFinishedRunStillAnswersCancelledWhenTheFlagWasRaised) {
  // The script loops until this file appears, so the test decides when the run ends and can raise
  // the flag while it is surely still going.
  const fs::path gate = fake.log_dir() / "gate";
  fake.install("while [ ! -e '" + gate.string() + "' ]; do sleep 0.01; done; echo 3");
  std::optional<base::Result<pdf_engine::QpdfOutput>> answer;
  std::thread runner([&] { answer = run(); });
  ASSERT_TRUE(test_support::eventually([&] { return conversion::CONVERSION_CHILD_PID.load() != 0; }));
  conversion::request_conversion_stop();
  // The child is let go, not killed: it prints its count and ends normally, and the raised flag
  // still decides the answer.
  test_support::write_text(gate, "");
  runner.join();
  EXPECT_EQ(answer->error(), "pdf-compress:cancelled");
}

TEST_F(QpdfStep, ARunThatNeverEndsTimesOutWithNothingLeft) {
  install_sleeper();
  pdf::set_qpdf_step_limit_for_testing(std::chrono::milliseconds(300));
  EXPECT_EQ(run().error(), "pdf-compress:timeout");
  EXPECT_TRUE(test_support::eventually([&] { return pdf_test::processes_mentioning(marker) == 0; }));
  // A pid left behind could later belong to a different process, which a cancel would then kill.
  EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 0u);
}

TEST_F(QpdfStep, AnOuterLimitEndsTheRunToo) {
  install_sleeper();
  // The step's own limit keeps its default here, so the time-out can come only from the 200
  // milliseconds passed in.
  EXPECT_EQ(pdf_engine::qpdf_compress_pass(fake.env(), fake.program(), {}, std::nullopt, true,
                                           std::chrono::milliseconds(200))
                .error(),
            "pdf-compress:timeout");
  EXPECT_TRUE(test_support::eventually([&] { return pdf_test::processes_mentioning(marker) == 0; }));
}

TEST_F(QpdfStep, AnotherRunsRecordIsLeftInPlace) {
  const fs::path gate = fake.log_dir() / "gate";
  fake.install("while [ ! -e '" + gate.string() + "' ]; do sleep 0.01; done");
  std::optional<base::Result<pdf_engine::QpdfOutput>> answer;
  std::thread runner([&] { answer = run(); });
  ASSERT_TRUE(test_support::eventually([&] { return conversion::CONVERSION_CHILD_PID.load() != 0; }));
  // Stands for a record made by another run while this one is going. The step may clear the record
  // only if it still holds its own child's pid, so 4242 must survive the end.
  conversion::record_conversion_child(4242);
  test_support::write_text(gate, "");
  runner.join();
  EXPECT_TRUE(*answer);
  EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 4242u);
}

TEST_F(QpdfStep, AFolderAsQpdfFailsToStart) {
  fs::create_directories(fake.program());
  // A program that cannot be started gives the general code, neither cancelled nor timeout.
  EXPECT_EQ(run().error(), "pdf-compress:compression-failed");
}

TEST(QpdfStepReadings, PageCountsAndFailures) {
  // Builds an output by hand and folds the result into one string, the count or the error code, so
  // that each case fits on a line.
  const auto count = [](std::uint32_t exit, std::string out, std::string err) {
    pdf_engine::QpdfOutput output;
    output.exit_code = exit;
    output.stdout_bytes = os::SecretBytes(std::string_view(out));
    output.stderr_bytes = os::SecretBytes(std::string_view(err));
    auto read = pdf_engine::read_compress_page_count(output);
    return read ? std::to_string(*read) : read.error();
  };
  EXPECT_EQ(count(0, "12\n", ""), "12");
  EXPECT_EQ(count(0, "+7", ""), "7");
  // The plain parser accepts "0", but a PDF without pages cannot be compressed, so this reading
  // refuses it along with texts that are no number.
  for (const char* bad : {"0", "", "-3", "4294967296"}) EXPECT_EQ(count(0, bad, ""), "pdf-compress:invalid-pdf") << bad;
  EXPECT_EQ(count(2, "", "x.pdf: INVALID PASSWORD"), "pdf-compress:password-protected");
  // The password group is tried before the damage group, as in the classifier of the other tools.
  EXPECT_EQ(count(2, "", "encrypted file; damaged pdf"), "pdf-compress:password-protected");
  EXPECT_EQ(count(2, "", "x: can't find PDF header"), "pdf-compress:invalid-pdf");
  EXPECT_EQ(count(2, "", "open x.pdf: No such file or directory"), "pdf-compress:compression-failed");
  EXPECT_EQ(pdf_engine::classify_compress_failure(bytes_of("not a PDF file")), "pdf-compress:invalid-pdf");
}

TEST(QpdfStepReadings, CompressionNames) {
  EXPECT_EQ(pdf::pdf_output_file_name(pdf::PdfTool::Compress, "/x/Q3 report.PDF"), "Q3 report_compressed.pdf");
  // The stem is a single blank; trimmed it is empty, so the fallback name is used.
  EXPECT_EQ(pdf::pdf_output_file_name(pdf::PdfTool::Compress, "/x/ .pdf"), "document_compressed.pdf");
}

TEST(QpdfStepReadings, TheTarget) {
  // Keeps three outcomes apart: an error code, no target at all, and a target in bytes.
  const auto target = [](std::optional<std::uint32_t> mb, std::optional<std::uint64_t> bytes) {
    auto got = pdf::resolve_compress_target(mb, bytes);
    if (!got) return got.error();
    return *got ? std::to_string(**got) : std::string("none");
  };
  // 10 times 1024 times 1024 is 10485760. When both values are given they must agree exactly, so
  // one byte more is refused.
  EXPECT_EQ(target(10, std::nullopt), "10485760");
  EXPECT_EQ(target(10, 10485760), "10485760");
  EXPECT_EQ(target(10, 10485761), "pdf-compress:invalid-target-size");
  // 25 MiB would be 26214400 bytes, inside the range accepted for a byte target, yet it is
  // refused: a target in megabytes has a rule of its own.
  EXPECT_EQ(target(25, std::nullopt), "pdf-compress:invalid-target-size");
  // The byte range includes both ends, 50 KiB (51200) and 50 MiB (52428800); one byte beyond
  // either is an error.
  EXPECT_EQ(target(std::nullopt, 51200), "51200");
  EXPECT_EQ(target(std::nullopt, 52428800), "52428800");
  EXPECT_EQ(target(std::nullopt, 51199), "pdf-compress:invalid-target-size");
  EXPECT_EQ(target(std::nullopt, 52428801), "pdf-compress:invalid-target-size");
  EXPECT_EQ(target(std::nullopt, std::nullopt), "none");
}

}  // namespace
