// compress_pdf through the command layer: the four statuses, the exact qpdf
// runs, the refusals, and the conversion guard around it all.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/pdf/pdf_fixtures.h"
#include "native_runtime/pdf/probe_calls.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace conversion = native_runtime::core::conversion;
using payload::Json;
using pdf_test::ProbeCalls;

// Sends compress_pdf as JSON through ProbeCalls and compares the answer, the files left behind and
// the qpdf runs. The fixture supplies a temporary home with an input folder and an output folder,
// and each test builds its own input there. Where the runs matter, FakeQpdf takes qpdf's place,
// either as a logging wrapper or as a small shell script. The conversion guard is process-wide
// state that the tests share, so it has to be idle again when each one ends.
class CompressPdf : public ::testing::Test {
 protected:
  // Runs after refusals and cancellations too. A busy flag, cancel flag or child pid left set here
  // would leak into the next test in the same process.
  void TearDown() override {
    EXPECT_FALSE(conversion::CONVERSION_BUSY.load());
    EXPECT_FALSE(conversion::CONVERSION_CANCEL.load());
    EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 0u);
  }
  // Unset options travel as JSON null rather than as missing keys. A target in bytes comes after
  // the one in megabytes, so a caller giving only bytes passes nullptr for `mb`.
  static Json args(const fs::path& in, const std::string& level, Json out_dir = nullptr, Json mb = nullptr,
                   Json bytes = nullptr) {
    return Json{{"inputPath", in.string()}, {"level", level}, {"targetSizeMb", std::move(mb)},
                {"outputDir", std::move(out_dir)}, {"targetBytes", std::move(bytes)}};
  }
  std::vector<std::string> hidden() const { return pdf_test::names_starting(out, ".plovarix-compress-"); }

  // Must stay the first member: the folders below are initialised from it in declaration order.
  test_support::TempHome home{"compress-pdf"};
  fs::path in = home.documents() / "in";
  fs::path out = home.documents() / "T";
  fs::path default_folder = home.documents() / "PlovArix" / "PDF_Compress";
};

TEST_F(CompressPdf, AlreadyWithinTheTargetRunsOnlyThePageCount) {
  const fs::path input = in / "four.pdf";
  // About 4 MiB, under the 5 MB target asked for below.
  pdf_test::make_uncompressed_pdf(input, 4 * 1024 * 1024);
  const auto size = fs::file_size(input);
  pdf_test::FakeQpdf fake(home);
  fake.install_logging_wrapper();
  ProbeCalls calls(fake.env());
  // The whole answer is compared as text, so key order and the null fields count as well. The
  // target of 5 becomes 5 * 1024 * 1024 = 5242880 bytes, and compressed_size repeats the original
  // size because nothing was made.
  EXPECT_EQ(calls.call("compress_pdf", args(input, "medium", nullptr, 5)),
            R"({"ok":{"original_size":)" + std::to_string(size) + R"(,"compressed_size":)" + std::to_string(size) +
                R"(,"output_path":null,"output_dir":"","target_size_mb":5,"target_reached":true,)"
                R"("target_bytes":5242880,"status":"already-within-target","page_count":1,"candidate_size":null}})");
  // An exact match: neither a compression run nor a --check may appear.
  EXPECT_EQ(fake.runs(), (std::vector<std::vector<std::string>>{{"--show-npages", input.string()}}));
  // With no outputDir given, the default folder is where a result would go; it must not be created
  // for an answer without a file.
  EXPECT_FALSE(fs::exists(default_folder));
}

TEST_F(CompressPdf, AnUncompressedInputIsPublishedSmaller) {
  const fs::path input = in / "report.pdf";
  pdf_test::make_uncompressed_pdf(in / "raw.pdf", 512 * 1024);
  // Unpacked streams and no object streams leave the compression something to gain.
  pdf_test::run_tool("qpdf", {"--stream-data=uncompress", "--object-streams=disable", (in / "raw.pdf").string(),
                              input.string()});
  pdf_test::FakeQpdf fake(home);
  fake.install_logging_wrapper();
  ProbeCalls calls(fake.env());
  const Json answer = Json::parse(calls.call("compress_pdf", args(input, "high", out.string())));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const Json& result = answer["ok"];
  EXPECT_EQ(result["status"], "compressed");
  EXPECT_EQ(result["output_path"], (out / "report_compressed.pdf").string());
  EXPECT_EQ(result["output_dir"], out.string());
  // Null, not false: without a target there is nothing to reach.
  EXPECT_TRUE(result["target_reached"].is_null());
  EXPECT_TRUE(result["target_bytes"].is_null());
  EXPECT_EQ(result["compressed_size"], fs::file_size(out / "report_compressed.pdf"));
  EXPECT_EQ(result["candidate_size"], result["compressed_size"]);
  EXPECT_LT(fs::file_size(out / "report_compressed.pdf"), fs::file_size(input));
  pdf_test::run_tool("qpdf", {"--check", (out / "report_compressed.pdf").string()});
  const auto runs = fake.runs();
  // Page count of the input, compression, check of the candidate, page count of the candidate.
  ASSERT_EQ(runs.size(), 4u);
  // The temporary path has a changing name, so it is read from the last argument of the
  // compression run and then expected in the two runs after it.
  const std::string temp = runs[1].back();
  EXPECT_TRUE(fs::path(temp).filename().string().starts_with(".plovarix-compress-"));
  // qpdf is given the resolved folder, hence the canonical path here, while the answer above keeps
  // the folder as it was passed.
  EXPECT_EQ(fs::path(temp).parent_path(), fs::canonical(out));
  EXPECT_EQ(runs[0], (std::vector<std::string>{"--show-npages", input.string()}));
  EXPECT_EQ(runs[1], (std::vector<std::string>{"--warning-exit-0", "--object-streams=generate", "--compress-streams=y",
                                               "--recompress-flate", "--compression-level=9", input.string(), temp}));
  EXPECT_EQ(runs[2], (std::vector<std::string>{"--check", temp}));
  EXPECT_EQ(runs[3], (std::vector<std::string>{"--show-npages", temp}));
  EXPECT_TRUE(hidden().empty());

  // Each further call adds four runs: 4 to 7 for low, 8 to 11 for medium. The compression is the
  // second of its four, so it sits at 5 and 9, and the level is the fifth argument, index 4.
  ASSERT_TRUE(Json::parse(calls.call("compress_pdf", args(input, "low", out.string()))).contains("ok"));
  ASSERT_TRUE(Json::parse(calls.call("compress_pdf", args(input, "medium", out.string()))).contains("ok"));
  const auto later = fake.runs();
  ASSERT_EQ(later.size(), 12u);
  EXPECT_EQ(later[5][4], "--compression-level=6");
  EXPECT_EQ(later[9][4], "--compression-level=8");
  // A taken name gets a number, so the three results stand side by side.
  EXPECT_TRUE(fs::exists(out / "report_compressed_1.pdf"));
  EXPECT_TRUE(fs::exists(out / "report_compressed_2.pdf"));
}

// A fake qpdf: one page, and the candidate made by `make` (the temporary path is "$7").
void install_fake_compressor(pdf_test::FakeQpdf& fake, const std::string& make) {
  // Relies on the argument order of the compression run: five options, then the input as $6 and
  // the temporary path as $7. As --check succeeds whatever the file holds, neither input nor
  // candidate has to be a real PDF.
  fake.install("case \"$1\" in --show-npages) echo 1;; --check) exit 0;; *) " + make + ";; esac");
}

TEST_F(CompressPdf, NoReductionAndTargetNotReached) {
  const fs::path input = in / "compact.pdf";
  fs::create_directories(in);
  test_support::write_text(input, std::string(60000, 'x'));
  pdf_test::FakeQpdf fake(home);
  ProbeCalls calls(fake.env());
  // A candidate of equal size, 60000 against 60000, is no gain and is not published.
  install_fake_compressor(fake, "cp \"$6\" \"$7\"");
  EXPECT_EQ(calls.call("compress_pdf", args(input, "low", out.string())),
            R"({"ok":{"original_size":60000,"compressed_size":60000,"output_path":null,"output_dir":")" +
                out.string() +
                R"(","target_size_mb":null,"target_reached":null,"target_bytes":null,"status":"no-reduction",)"
                R"("page_count":1,"candidate_size":60000}})");
  // 51201 bytes is smaller than the input but one byte over the target of 51200, so the size was
  // reduced and the target still missed. The answer reports the candidate's size although no file
  // is kept.
  install_fake_compressor(fake, "head -c 51201 /dev/zero > \"$7\"");
  EXPECT_EQ(calls.call("compress_pdf", args(input, "low", out.string(), nullptr, 51200)),
            R"({"ok":{"original_size":60000,"compressed_size":51201,"output_path":null,"output_dir":")" +
                out.string() +
                R"(","target_size_mb":null,"target_reached":false,"target_bytes":51200,"status":"target-not-reached",)"
                R"("page_count":1,"candidate_size":51201}})");
  // Neither answer leaves its candidate behind.
  EXPECT_TRUE(test_support::folder_names(out).empty());
}

TEST_F(CompressPdf, Refusals) {
  pdf_test::make_pdf(in / "report.pdf", 1);
  fs::create_symlink(in / "report.pdf", in / "link.pdf");
  fs::create_directories(in / "folder.pdf");
  fs::copy_file(in / "report.pdf", in / "report.txt");
  test_support::write_text(in / "empty.pdf", "");
  ProbeCalls calls(home.env());
  // A relative path, a folder, a symlink to a good PDF, a good PDF with another extension, and an
  // empty file. The link and the .txt copy hold valid content, so it is the path that gets them
  // refused.
  for (const std::string& path : {std::string("in/report.pdf"), (in / "folder.pdf").string(), (in / "link.pdf").string(),
                                 (in / "report.txt").string(), (in / "empty.pdf").string()}) {
    EXPECT_EQ(calls.call("compress_pdf", args(path, "low")), ProbeCalls::error("pdf-compress:invalid-pdf")) << path;
  }
  {
    std::ofstream(in / "huge.pdf").close();
    // One byte over 150 MiB (157286400). The file holds only zeros, so getting this error instead
    // of invalid-pdf shows that the size is judged before the content.
    fs::resize_file(in / "huge.pdf", 157286401);
  }
  EXPECT_EQ(calls.call("compress_pdf", args(in / "huge.pdf", "low")), ProbeCalls::error("pdf-compress:input-too-large"));
  // Levels are case-sensitive: "medium" is accepted elsewhere.
  EXPECT_EQ(calls.call("compress_pdf", args(in / "report.pdf", "Medium")), ProbeCalls::error("pdf-compress:invalid-level"));
  EXPECT_EQ(calls.call("compress_pdf", args(in / "report.pdf", "low", nullptr, 25)),
            ProbeCalls::error("pdf-compress:invalid-target-size"));
  pdf_test::make_pdf(in / "many.pdf", 501);
  EXPECT_EQ(calls.call("compress_pdf", args(in / "many.pdf", "low", nullptr, 50)),
            ProbeCalls::error("pdf-compress:too-many-pages"));
  // The input is valid here; the folder outside the home is what gets refused.
  EXPECT_EQ(calls.call("compress_pdf", args(in / "report.pdf", "low", home.outside().string())),
            ProbeCalls::error("pdf-compress:output-path"));
  const fs::path locked = in / "locked.pdf";
  // An encrypted file has an error of its own, apart from invalid-pdf.
  pdf_test::make_encrypted(in / "report.pdf", locked, "secret123");
  EXPECT_EQ(calls.call("compress_pdf", args(locked, "low")), ProbeCalls::error("pdf-compress:password-protected"));
}

// A scan as a scanner writes it: one 300-dpi noisy colour JPEG per page,
// pages added until the file holds about `bytes`.
void make_scan_pdf(const fs::path& path, const fs::path& work, std::uint64_t bytes) {
  // Writes the PDF by hand and stores the same JPEG again for each page, so the size grows by one
  // picture per page. A picture of 3,000,000 bytes and a goal of 150,000,000 would give 50 pages.
  fs::create_directories(work);
  const fs::path jpeg = work / "page.jpg";
  pdf_test::run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xf4f1ea:s=2480x3508,noise=alls=60:allf=u",
                                "-frames:v", "1", "-q:v", "2", jpeg.string()});
  const std::string picture = test_support::read_text(jpeg);
  // Noise keeps the JPEG large. The bound also limits the page count: 150,000,000 bytes at more
  // than 300,000 each is at most 499 pages.
  ASSERT_GT(picture.size(), 300'000u);
  const std::size_t pages = static_cast<std::size_t>(bytes / picture.size());
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  // Numbers objects by call order, starting at 1, and notes the offset before writing. The
  // references below are computed from that order, so adding or moving a call breaks them.
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  std::string kids;
  // Page i is object 3 + 3i, its drawing 4 + 3i and its image 5 + 3i: the first page takes 3, 4, 5
  // and the second 6, 7, 8.
  for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(3 + 3 * i) + " 0 R ";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  // Scales the image's unit square to the full 595 by 842 page.
  const std::string draw = "q 595 0 0 842 0 0 cm /Im0 Do Q";
  for (std::size_t i = 0; i < pages; ++i) {
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(4 + 3 * i) +
           " 0 R /Resources << /XObject << /Im0 " + std::to_string(5 + 3 * i) + " 0 R >> >> >>");
    object("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream");
    object("<< /Type /XObject /Subtype /Image /Width 2480 /Height 3508 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
           "/Filter /DCTDecode /Length " + std::to_string(picture.size()) + " >>\nstream\n" + picture + "\nendstream");
  }
  const std::size_t xref = out.size();
  // One more than the objects written, for the free entry 0.
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // A cross-reference entry is exactly 20 bytes, so the space before the newline belongs to it.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  fs::create_directories(path.parent_path());
  test_support::write_text(path, out);
}

// The check of such a scan's candidate would take minutes of qpdf work and
// end in a time-out: it is refused before any qpdf run instead.
TEST_F(CompressPdf, AScanTooLargeToCheckIsRefusedBeforeAnyWork) {
  const fs::path input = in / "scan.pdf";
  make_scan_pdf(input, home.documents() / "work", 150'000'000);
  ASSERT_GT(fs::file_size(input), 140'000'000u);
  // Within the general 150 MiB limit, so input-too-large cannot be the answer.
  ASSERT_LE(fs::file_size(input), 157'286'400u);
  // Real qpdf can count its pages, so the refusal below is not about a broken file.
  EXPECT_GT(std::stoul(pdf_test::run_tool("qpdf", {"--show-npages", input.string()})), 20u);
  pdf_test::FakeQpdf fake(home);
  fake.install_logging_wrapper();
  ProbeCalls calls(fake.env());
  EXPECT_EQ(calls.call("compress_pdf", args(input, "high", out.string())),
            ProbeCalls::error("pdf-compress:too-large-to-check"));
  // Not even the page count ran, and the output folder was not created.
  EXPECT_TRUE(fake.runs().empty());
  EXPECT_FALSE(fs::exists(out));

  // 64 MiB is still checked: this one goes on to qpdf, which finds no PDF in it.
  const fs::path bound = in / "bound.pdf";
  std::ofstream(bound).close();
  fs::resize_file(bound, 67'108'864);
  EXPECT_EQ(calls.call("compress_pdf", args(bound, "low", out.string())), ProbeCalls::error("pdf-compress:invalid-pdf"));
  // One byte more on the same zero-filled file changes the answer, which puts the limit at exactly
  // 64 MiB.
  fs::resize_file(bound, 67'108'865);
  EXPECT_EQ(calls.call("compress_pdf", args(bound, "low", out.string())),
            ProbeCalls::error("pdf-compress:too-large-to-check"));
}

TEST_F(CompressPdf, BusyWhileAnotherJobHoldsTheGuard) {
  pdf_test::make_pdf(in / "report.pdf", 1);
  ProbeCalls calls(home.env());
  {
    auto batch = conversion::begin_conversion();
    ASSERT_TRUE(batch);
    // Stands for the other job's child. The refused call must leave it, the busy flag and the
    // cancel flag as they were; TearDown then expects the pid gone once `batch` is released.
    conversion::record_conversion_child(777);
    EXPECT_EQ(calls.call("compress_pdf", args(in / "report.pdf", "low")), ProbeCalls::error("pdf-compress:busy"));
    EXPECT_TRUE(conversion::CONVERSION_BUSY.load());
    EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 777u);
    EXPECT_FALSE(conversion::CONVERSION_CANCEL.load());
  }
}

TEST_F(CompressPdf, CancelConvertStopsTheCompressionRun) {
  const fs::path input = in / "report.pdf";
  pdf_test::make_pdf(input, 1);
  pdf_test::FakeQpdf fake(home);
  const fs::path started = fake.log_dir() / "compressing";
  // The marker is touched only by the compression run, not by the page count, and the run then
  // lasts up to 30 seconds.
  install_fake_compressor(fake, "touch '" + started.string() + "'; sleep 30 & wait");
  ProbeCalls calls(fake.env());
  std::string answer;
  std::thread job([&] { answer = calls.call("compress_pdf", args(input, "high", out.string())); });
  // Both conditions are needed: the marker shows that the compression was reached, and the pid
  // that there is a recorded child to stop.
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(started) && conversion::CONVERSION_CHILD_PID.load() != 0; }));
  EXPECT_EQ(calls.call("cancel_convert", Json::object()), R"({"ok":null})");
  // `answer` is written by the thread and may be read only after the join.
  job.join();
  EXPECT_EQ(answer, ProbeCalls::error("pdf-compress:cancelled"));
  EXPECT_TRUE(hidden().empty());
}

}  // namespace
