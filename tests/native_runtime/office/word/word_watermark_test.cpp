// The Word watermark: checking and storing the watermark, stamping rendered
// PDFs through the real qpdf (read back with pdftotext), and the failures of
// fake qpdf programs, a stop and a failed replacement.
#include "native_runtime/office/word/watermark/word_watermark.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/core/pdf_engine/qpdf_step.h"
#include "native_runtime/pdf/pdf_fixtures.h"
#include "os/process.h"
#include "payload/base64.h"
#include "support/eventually.h"
#include "support/fault_env.h"
#include "support/file_text.h"
#include "support/seams/pdf.h"
#include "support/temp_home.h"
#include "text_pdf.h"

namespace {

namespace fs = std::filesystem;
namespace word = native_runtime::office::word;
namespace conversion = native_runtime::core::conversion;
using pdf_test::FakeQpdf;
using test_support::read_text;
using test_support::write_text;
using word_test::text_pdf;

std::string base64_of(std::string_view bytes) {
  return payload::encode_base64_standard({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The same number as first and last page limits pdftotext to one page, and "-" sends the text to
// standard output.
std::string page_text(const fs::path& pdf, int page) {
  return pdf_test::run_tool("pdftotext", {"-f", std::to_string(page), "-l", std::to_string(page), pdf.string(), "-"});
}

class WordWatermark : public ::testing::Test {
 protected:
  // The tests run inside an open conversion, which the stop test needs in order to cancel
  // something. The rendered bytes are kept for exact comparison later.
  void SetUp() override {
    guard = conversion::begin_conversion();
    ASSERT_TRUE(guard);
    fs::create_directories(outputs);
    rendered_bytes = text_pdf({"Page one", "Page two", "Page three", "Page four", "Page five", "Page six"});
    write_text(rendered, rendered_bytes);
  }
  // Frees the conversion for the next test and restores the qpdf time limit, which
  // QpdfRunsMapToWordCodes shortens beyond its own fixture.
  void TearDown() override {
    guard.reset();
    native_runtime::pdf::set_qpdf_step_limit_for_testing(native_runtime::core::pdf_engine::kQpdfTimeLimit);
  }

  payload::WordWatermarkInput input(std::string pages, std::string pdf = text_pdf({"WM"})) const {
    return {base64_of(pdf), std::move(pages)};
  }
  base::Result<word::PreparedWatermark> prepare(payload::WordWatermarkInput in) {
    return word::qpdf_check_watermark(fake.env(), std::move(in), batch);
  }
  std::string error_of(payload::WordWatermarkInput in) {
    auto prepared = prepare(std::move(in));
    return prepared ? "<prepared>" : prepared.error();
  }
  // The prepared watermark for a fake qpdf, without running one.
  word::PreparedWatermark prepared_for_fake(std::string pages = "") const {
    // Names batch/watermark.pdf without creating it; the fake scripts used with it do not read
    // that file.
    return {fake.program(), batch / "watermark.pdf", std::move(pages)};
  }
  // The folder listing also proves that no half-made stamped file is left next to the rendered
  // one.
  void expect_rendered_untouched() {
    EXPECT_EQ(read_text(rendered), rendered_bytes);
    EXPECT_EQ(test_support::folder_names(outputs), std::vector<std::string>{"3.pdf"});
  }

  test_support::TempHome home{"word-watermark"};
  FakeQpdf fake{home};
  std::optional<conversion::ConversionGuard> guard;
  // These paths are built from one another, so they must stay declared in the order home, batch,
  // outputs, rendered.
  fs::path batch = home.tmp() / "batch";
  fs::path outputs = batch / "outputs";
  fs::path rendered = outputs / "3.pdf";
  std::string rendered_bytes;
};

TEST_F(WordWatermark, StampsTheSelectedPagesThroughQpdf) {
  fake.install_logging_wrapper();
  auto prepared = prepare(input("5,1-2,2"));
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->watermark_path, batch / "watermark.pdf");
  // Preparation keeps the selection as typed. It becomes sorted, merged runs only when a document
  // is stamped: "5,1-2,2" turns into pages 1, 2 and 5, written "1-2,5", and counts as 3 pages.
  EXPECT_EQ(prepared->pages, "5,1-2,2");
  EXPECT_EQ(read_text(batch / "watermark.pdf"), text_pdf({"WM"}));

  auto stamped = word::qpdf_overlay_watermark(fake.env(), *prepared, rendered);
  ASSERT_TRUE(stamped) << stamped.error();
  EXPECT_EQ(*stamped, 3u);
  const std::string watermark = (batch / "watermark.pdf").string();
  const std::string sibling = (outputs / "3.watermarked.pdf").string();
  // The first two runs belong to the preparation and the last three to the stamping, so index 3 is
  // the overlay command that later tests look at. The empty "--from=" with "--repeat=1" makes qpdf
  // put page 1 of the watermark on every target page. The result goes to a sibling file and is
  // checked before it replaces the rendered PDF.
  const std::vector<std::vector<std::string>> runs{
      {"--check", watermark},
      {"--show-npages", watermark},
      {"--show-npages", rendered.string()},
      {rendered.string(), "--overlay", watermark, "--from=", "--repeat=1", "--to=1-2,5", "--", sibling},
      {"--check", sibling},
  };
  EXPECT_EQ(fake.runs(), runs);
  EXPECT_EQ(test_support::folder_names(outputs), std::vector<std::string>{"3.pdf"});
  EXPECT_EQ(pdf_test::page_count(rendered), "6");
  for (int page : {1, 2, 5}) EXPECT_NE(page_text(rendered, page).find("WM"), std::string::npos) << page;
  // Pages outside the selection must stay unstamped, and the next check shows that the original
  // text survives.
  for (int page : {3, 4, 6}) EXPECT_EQ(page_text(rendered, page).find("WM"), std::string::npos) << page;
  EXPECT_NE(page_text(rendered, 3).find("Page three"), std::string::npos);
}

TEST_F(WordWatermark, ABlankSelectionStampsEveryPageWithoutATarget) {
  fake.install_logging_wrapper();
  auto prepared = prepare(input(" \t "));
  ASSERT_TRUE(prepared) << prepared.error();
  auto stamped = word::qpdf_overlay_watermark(fake.env(), *prepared, rendered);
  ASSERT_TRUE(stamped) << stamped.error();
  EXPECT_EQ(*stamped, 6u);
  const auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 5u);
  // A blank selection leaves out "--to" altogether, and qpdf then stamps every page.
  EXPECT_EQ(runs[3], (std::vector<std::string>{rendered.string(), "--overlay", (batch / "watermark.pdf").string(),
                                               "--from=", "--repeat=1", "--", (outputs / "3.watermarked.pdf").string()}));
  for (int page = 1; page <= 6; ++page) EXPECT_NE(page_text(rendered, page).find("WM"), std::string::npos) << page;
}

TEST_F(WordWatermark, ASinglePageRange) {
  fake.install_logging_wrapper();
  auto prepared = prepare(input("3-3"));
  ASSERT_TRUE(prepared) << prepared.error();
  auto stamped = word::qpdf_overlay_watermark(fake.env(), *prepared, rendered);
  ASSERT_TRUE(stamped) << stamped.error();
  EXPECT_EQ(*stamped, 1u);
  // Argument 5 of the overlay run is the target; "3-3" is shortened to a single page.
  EXPECT_EQ(fake.runs()[3][5], "--to=3");
  EXPECT_NE(page_text(rendered, 3).find("WM"), std::string::npos);
  EXPECT_EQ(page_text(rendered, 2).find("WM"), std::string::npos);
}

// Two neighbouring pages already form a range, a lone page stays a number, and no pages give an
// empty text.
TEST(WatermarkPageRuns, Table) {
  EXPECT_EQ(word::watermark_page_runs({1, 2, 3, 5, 7, 8}), "1-3,5,7-8");
  EXPECT_EQ(word::watermark_page_runs({1, 2, 5}), "1-2,5");
  EXPECT_EQ(word::watermark_page_runs({3}), "3");
  EXPECT_EQ(word::watermark_page_runs({1, 3, 5}), "1,3,5");
  EXPECT_EQ(word::watermark_page_runs({9999, 10000}), "9999-10000");
  EXPECT_EQ(word::watermark_page_runs({}), "");
}

TEST_F(WordWatermark, TheWatermarkItselfIsRefused) {
  fake.install_logging_wrapper();
  EXPECT_EQ(error_of(input("", text_pdf({"WM", "WM"}))), "word-render:watermark-options");
  // "JVBERi0xMg==" would decode to "%PDF-12". With "h" in place of "g" the last of the four unused
  // bits is set, which the strict decoder refuses. The next three rows break the padding or
  // contain a space.
  EXPECT_EQ(error_of({"JVBERi0xMh==", ""}), "word-render:watermark-options");  // stray bits in the padding
  EXPECT_EQ(error_of({"JVBERi0xMg=", ""}), "word-render:watermark-options");
  EXPECT_EQ(error_of({"JVBERi0xMg", ""}), "word-render:watermark-options");
  EXPECT_EQ(error_of({"JVBE Ri0xMg==", ""}), "word-render:watermark-options");
  // Valid base64, but the decoded bytes lack the hyphen of "%PDF-", as they do in the next row.
  EXPECT_EQ(error_of({base64_of("%PDF"), ""}), "word-render:watermark-options");
  EXPECT_EQ(error_of({base64_of("%PDF1.4 not quite"), ""}), "word-render:watermark-options");
  EXPECT_EQ(error_of({"", ""}), "word-render:watermark-options");
  // Only the two-page case got as far as qpdf.
  EXPECT_EQ(fake.runs().size(), 2u);
}

TEST_F(WordWatermark, TheBase64LengthIsBoundedBeforeDecoding) {
  // Every qpdf run fails, so "watermark-failed" means the bytes reached qpdf and
  // "watermark-options" means they were refused earlier.
  fake.install("exit 2");
  // Exactly the longest text: decoded (4 MiB starting "%PDF-") and handed to qpdf.
  std::string longest = base64_of("%PDF-" + std::string(word::kMaxWatermarkBytes - 5, ' '));
  // 4194304 bytes need 1398102 groups of three, the last one padded, at four characters each:
  // 5592408. One byte more still fits that length, so the last case passes the length check and is
  // refused for its decoded size.
  ASSERT_EQ(longest.size(), 5592408u);
  EXPECT_EQ(error_of({longest, ""}), "word-render:watermark-failed");
  EXPECT_EQ(fs::file_size(batch / "watermark.pdf"), word::kMaxWatermarkBytes);
  // The file outlives the failed run, so it has to go before the check that the next refusal
  // writes nothing.
  fs::remove(batch / "watermark.pdf");
  // One character more: refused before anything else.
  EXPECT_EQ(error_of({longest + "A", ""}), "word-render:watermark-options");
  EXPECT_FALSE(fs::exists(batch / "watermark.pdf"));
  // Decoding to one byte too many.
  EXPECT_EQ(error_of({base64_of("%PDF-" + std::string(word::kMaxWatermarkBytes - 4, ' ')), ""}),
            "word-render:watermark-options");
}

TEST_F(WordWatermark, SelectionsAreCheckedFirst) {
  fake.install("exit 2");
  // These are wrong whatever the document is, so they fail during preparation. Spaces are allowed
  // around an item, as in " 1-3 , 5 ", but not inside a range.
  for (const char* pages : {"0", "01", "+3", "-3", "1-2-3", "4-2", "1,,2", "1,", "1 - 3", "123456", "12000", "a"}) {
    EXPECT_EQ(error_of(input(pages)), "word-render:watermark-pages") << pages;
  }
  // Both texts have 501 characters. Cut to 500, this one would read as page 1 and the next as
  // blank, meaning every page, so the refusals show that nothing is truncated.
  EXPECT_EQ(error_of(input(std::string(499, ' ') + "1,")), "word-render:watermark-pages");
  EXPECT_EQ(error_of(input(std::string(500, ' ') + "1")), "word-render:watermark-pages");
  EXPECT_EQ(fake.runs().size(), 0u);
  EXPECT_FALSE(fs::exists(batch / "watermark.pdf"));
}

TEST_F(WordWatermark, SelectionsAgainstTheDocument) {
  fake.install_logging_wrapper();
  auto accepted = prepare(input(" 1-3 , 5 "));
  ASSERT_TRUE(accepted) << accepted.error();
  auto stamped = word::qpdf_overlay_watermark(fake.env(), *accepted, rendered);
  ASSERT_TRUE(stamped) << stamped.error();
  EXPECT_EQ(*stamped, 4u);
  // Page 9 passes preparation and fails a 6-page document.
  auto nine = prepare(input("9"));
  ASSERT_TRUE(nine) << nine.error();
  // Read again because the first stamp has already replaced the rendered PDF; the bytes saved in
  // SetUp no longer apply.
  const std::string stamped_bytes = read_text(rendered);
  auto refused = word::qpdf_overlay_watermark(fake.env(), *nine, rendered);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "word-render:watermark-pages");
  EXPECT_EQ(read_text(rendered), stamped_bytes);
}

TEST_F(WordWatermark, NoQpdfIsTheEngineError) {
  // No program is installed in this test, and the refusal comes before the watermark is written.
  EXPECT_EQ(error_of(input("")), "word-render:watermark-engine");
  EXPECT_FALSE(fs::exists(batch / "watermark.pdf"));
}

TEST_F(WordWatermark, AnUnwritableBatchFolderIsTheOutputPathError) {
  fake.install_logging_wrapper();
  // A plain file in place of the batch folder makes it impossible to write the watermark there.
  fs::remove_all(batch);
  write_text(batch, "a file");
  EXPECT_EQ(error_of(input("")), "word-render:output-path");
}

TEST_F(WordWatermark, QpdfRunsMapToWordCodes) {
  // The same script answers every call, and the first call asks for the page count. A valid "6"
  // with exit code 2 still fails, while a count of 0, one above 10000 or one that is no number
  // gives the options code.
  const struct {
    std::string script;
    std::string code;
  } rows[] = {
      {"exit 3", "word-render:watermark-failed"},  // warnings count as failure
      {"echo 6; exit 2", "word-render:watermark-failed"},
      {"echo 0", "word-render:watermark-options"},
      {"echo 10001", "word-render:watermark-options"},
      {"echo six", "word-render:watermark-options"},
      {"exec sleep 30", "word-render:timeout"},
  };
  // Keeps the sleeping row short: its run is ended after 300 ms instead of 30 seconds.
  native_runtime::pdf::set_qpdf_step_limit_for_testing(std::chrono::milliseconds(300));
  for (const auto& row : rows) {
    fake.install(row.script);
    auto stamped = word::qpdf_overlay_watermark(fake.env(), prepared_for_fake(), rendered);
    ASSERT_FALSE(stamped) << row.script;
    EXPECT_EQ(stamped.error(), row.code) << row.script;
    expect_rendered_untouched();
  }
}

// A fake that answers 6 pages, makes the stamped file with `overlay` (the
// output is the last argument) and runs `check` for the final check.
std::string stamping_fake(const std::string& overlay, const std::string& check = "exit 0") {
  // The empty loop leaves the last argument in "last". The overlay call starts with the rendered
  // path, so it falls through to the default branch.
  return "for last; do :; done\n"
         "case \"$1\" in\n"
         "  --show-npages) echo 6 ;;\n"
         "  --check) " + check + " ;;\n"
         "  *) " + overlay + " ;;\n"
         "esac";
}

TEST_F(WordWatermark, AnOversizedStampIsRefusedAndRemoved) {
  // One byte over 150 MiB; truncate sets the size without writing that much data.
  fake.install(stamping_fake("truncate -s 157286401 \"$last\""));
  auto stamped = word::qpdf_overlay_watermark(fake.env(), prepared_for_fake(), rendered);
  ASSERT_FALSE(stamped);
  EXPECT_EQ(stamped.error(), "word-render:output-too-large");
  expect_rendered_untouched();
  // Exactly the limit is accepted.
  fake.install(stamping_fake("truncate -s 157286400 \"$last\""));
  auto at_limit = word::qpdf_overlay_watermark(fake.env(), prepared_for_fake(), rendered);
  ASSERT_TRUE(at_limit) << at_limit.error();
  // The rendered file now has the size of the stamped one, so the replacement took place.
  EXPECT_EQ(fs::file_size(rendered), word::kMaxStampedPdfBytes);
}

TEST_F(WordWatermark, NoStampedFileIsAFailure) {
  // The overlay run exits with 0 but creates nothing, so a good exit code alone does not count as
  // success.
  fake.install(stamping_fake("exit 0"));
  auto stamped = word::qpdf_overlay_watermark(fake.env(), prepared_for_fake(), rendered);
  ASSERT_FALSE(stamped);
  EXPECT_EQ(stamped.error(), "word-render:watermark-failed");
  expect_rendered_untouched();
}

TEST_F(WordWatermark, AStopDuringTheFinalCheckKeepsTheRenderedPdf) {
  const fs::path started = fake.log_dir() / "check-started";
  // A sleep time that includes the process id, for example 411234.5 for id 1234, so the sleeping
  // process can be found by its command line.
  const std::string marker = "41" + std::to_string(::getpid()) + ".5";
  fake.install(stamping_fake("cp \"$1\" \"$last\"", "touch '" + started.string() + "'; sleep " + marker));
  std::optional<base::Result<std::uint32_t>> answer;
  std::thread runner([&] { answer = word::qpdf_overlay_watermark(fake.env(), prepared_for_fake(), rendered); });
  // Waits for the final check to start and for its process id to be published; before that there
  // would be no child to kill.
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(started) && conversion::CONVERSION_CHILD_PID.load() != 0; }));
  // What cancel_convert does.
  conversion::request_conversion_stop();
  // The stop is requested before the kill, so the ended run is reported as cancelled and not as a
  // qpdf failure.
  os::kill_process_tree(conversion::take_conversion_child());
  runner.join();
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), "word-render:cancelled");
  expect_rendered_untouched();
  // The sleep is a child of the fake's shell, so this shows that the whole process tree was ended.
  EXPECT_TRUE(test_support::eventually([&] { return pdf_test::processes_mentioning(marker) == 0; }));
}

TEST_F(WordWatermark, AFailedReplacementKeepsTheRenderedPdf) {
  fake.install(stamping_fake("cp \"$1\" \"$last\""));
  test_support::FaultEnv env(fake.env());
  // Everything up to the replacement succeeds, and the first rename then fails with an I/O error.
  env.inject(test_support::FaultEnv::Op::Rename, 1, test_support::FaultEnv::Fault::Io);
  auto stamped = word::qpdf_overlay_watermark(env, prepared_for_fake(), rendered);
  ASSERT_FALSE(stamped);
  EXPECT_EQ(stamped.error(), "word-render:watermark-failed");
  // Confirms that the rename was reached, so the error above does not come from an earlier step.
  EXPECT_TRUE(env.fired());
  expect_rendered_untouched();
}

}  // namespace
