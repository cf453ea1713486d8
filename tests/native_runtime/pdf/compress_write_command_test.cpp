// The compress write session through the command layer: begin, ordered
// chunks, finalize against the input's page count, discard and expiry, and
// the conversion guard the session holds from begin to its end.
#include <gtest/gtest.h>

#include <thread>

#include "app/lifecycle/events.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/pdf/compress_write/pdf_compress_write.h"
#include "native_runtime/pdf/pdf_fixtures.h"
#include "native_runtime/pdf/probe_calls.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/manual_clock.h"
#include "support/seams/pdf.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace conversion = native_runtime::core::conversion;
namespace pdf = native_runtime::pdf;
using payload::Json;
using pdf_test::ProbeCalls;

// Exercises a session in which the caller delivers an already compressed PDF: begin checks the
// input and the declared size and returns an id, append takes the chunks in order, and finalize
// checks the upload with qpdf and publishes it. Meanwhile the bytes sit in a hidden file in the
// output folder. The session holds the conversion guard between calls, so the guard must be idle
// again once it is finalized, discarded, expired or ended by the exit. The fixture uses real PDFs,
// and a fake qpdf or a manual clock comes in where timing matters.
bool guard_idle() {
  return !conversion::CONVERSION_BUSY.load() && !conversion::CONVERSION_CANCEL.load() &&
         conversion::CONVERSION_CHILD_PID.load() == 0;
}

class CompressWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three pages of plain drawing, and the smaller copy qpdf makes of them.
    pdf_test::make_uncompressed_pdf(in / "page.pdf", 256 * 1024);
    // The same page three times. The count matters: finalize compares the upload with it, and the
    // fake qpdf further down answers 3 to match.
    pdf_test::run_tool("qpdf", {"--stream-data=uncompress", "--object-streams=disable", "--empty", "--pages",
                                (in / "page.pdf").string(), "1,1,1", "--", input.string()});
    // Kept out of `out`, so that folder holds only what the sessions write.
    pdf_test::run_tool("qpdf", {"--object-streams=generate", "--compress-streams=y", input.string(), copy.string()});
    fs::create_directories(out);
  }
  void TearDown() override {
    // Ends sessions a test left open, on purpose or by failing, before the guard is checked. The
    // begin limit is global too and has to be put back for the next test.
    pdf::discard_open_pdf_compress_sessions();
    pdf::set_compress_begin_limit_for_testing(pdf::kCompressBeginPageCountLimit);
    EXPECT_TRUE(guard_idle());
  }

  Json begin_args(std::uint64_t expected, Json target = nullptr, const fs::path& from = {}) const {
    // An empty `from` means the fixture's own input.
    return Json{{"inputPath", (from.empty() ? input : from).string()}, {"directory", out.string()},
                {"expectedBytes", expected}, {"targetBytes", std::move(target)}};
  }
  std::string begin(ProbeCalls& calls, std::uint64_t expected, Json target = nullptr) {
    return calls.call("begin_pdf_compress_write", begin_args(expected, std::move(target)));
  }
  std::uint64_t begin_ok(ProbeCalls& calls, const fs::path& file) {
    // Declares the file's real size, which a later upload of the same file then matches. A refusal
    // is reported and gives id 0.
    const Json answer = Json::parse(begin(calls, fs::file_size(file)));
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.value("ok", std::uint64_t(0));
  }
  std::string append(ProbeCalls& calls, std::uint64_t id, std::uint64_t offset, std::string_view bytes) {
    // The bytes go as a JSON array of numbers from 0 to 255; the unsigned type keeps values above
    // 127 from turning negative.
    return calls.call("append_pdf_compress_chunk", Json{{"sessionId", id}, {"offset", offset},
                                                        {"bytes", std::vector<std::uint8_t>(bytes.begin(), bytes.end())}});
  }
  // The file in three chunks.
  void upload(ProbeCalls& calls, std::uint64_t id, const fs::path& file) {
    const std::string bytes = test_support::read_text(file);
    // A file of 100 bytes is cut at 33 and 66, giving chunks of 33, 33 and 34 at offsets 0, 33 and
    // 66.
    const std::size_t a = bytes.size() / 3, b = 2 * bytes.size() / 3;
    EXPECT_EQ(append(calls, id, 0, std::string_view(bytes).substr(0, a)), R"({"ok":null})");
    EXPECT_EQ(append(calls, id, a, std::string_view(bytes).substr(a, b - a)), R"({"ok":null})");
    EXPECT_EQ(append(calls, id, b, std::string_view(bytes).substr(b)), R"({"ok":null})");
  }
  std::string finalize(ProbeCalls& calls, std::uint64_t id) {
    return calls.call("finalize_pdf_compress_write", Json{{"sessionId", id}});
  }
  std::string discard(ProbeCalls& calls, std::uint64_t id) {
    return calls.call("discard_pdf_compress_write", Json{{"sessionId", id}});
  }
  std::vector<std::string> hidden() const { return pdf_test::names_starting(out, ".plovarix-compress-"); }

  // Declared first because the paths and `calls` are initialised from it.
  test_support::TempHome home{"compress-write"};
  fs::path in = home.documents() / "in";
  fs::path input = in / "report.pdf";
  fs::path copy = home.tmp() / "copy.pdf";
  fs::path out = home.documents() / "T";
  ProbeCalls calls{home.env()};
};

TEST_F(CompressWrite, UploadedInChunksAndPublished) {
  ASSERT_LT(fs::file_size(copy), fs::file_size(input));
  const Json first = Json::parse(begin(calls, fs::file_size(copy)));
  ASSERT_EQ(first, Json::parse(R"({"ok":1})"));
  // The guard stays taken after begin has returned, with no call in progress.
  EXPECT_TRUE(conversion::CONVERSION_BUSY.load());
  upload(calls, 1, copy);
  // The answer is the resolved path of the published file, named after the input and not after the
  // uploaded copy.
  EXPECT_EQ(finalize(calls, 1), ProbeCalls::ok((fs::canonical(out) / "report_compressed.pdf").string()));
  EXPECT_EQ(test_support::read_text(out / "report_compressed.pdf"), test_support::read_text(copy));
  EXPECT_EQ(pdf::open_pdf_compress_sessions(), 0u);
  EXPECT_TRUE(hidden().empty());
  EXPECT_TRUE(guard_idle());
  // Works only because finalize released the guard; the id moves on to 2 instead of being used
  // again.
  EXPECT_EQ(Json::parse(begin(calls, fs::file_size(copy))), Json::parse(R"({"ok":2})"));
  // A session of its own publishes beside the first, which stays untouched.
  upload(calls, 2, copy);
  EXPECT_EQ(finalize(calls, 2), ProbeCalls::ok((fs::canonical(out) / "report_compressed_1.pdf").string()));
  EXPECT_EQ(test_support::read_text(out / "report_compressed.pdf"), test_support::read_text(copy));
}

TEST_F(CompressWrite, TheChecksOfBegin) {
  const std::uint64_t size = fs::file_size(input);
  // The declared size has to be strictly below the input's: equal is refused, one byte less is
  // accepted.
  EXPECT_EQ(begin(calls, size), ProbeCalls::error("pdf-compress:output-invalid"));
  EXPECT_TRUE(guard_idle());
  auto id = Json::parse(begin(calls, size - 1));
  ASSERT_TRUE(id.contains("ok"));
  // Each accepted begin is discarded at once, or the next one would be answered with busy.
  EXPECT_EQ(discard(calls, id["ok"]), R"({"ok":null})");
  EXPECT_EQ(begin(calls, 0), ProbeCalls::error("pdf-compress:output-invalid"));
  // Both ends are accepted, 50 KiB (51200) and 50 MiB (52428800); the loop below takes the values
  // one byte outside them.
  for (std::uint64_t target : {51200ull, 52428800ull}) {
    id = Json::parse(begin(calls, 1000, target));
    ASSERT_TRUE(id.contains("ok")) << target;
    EXPECT_EQ(discard(calls, id["ok"]), R"({"ok":null})");
  }
  for (std::uint64_t target : {51199ull, 52428801ull})
    EXPECT_EQ(begin(calls, 1000, target), ProbeCalls::error("pdf-compress:invalid-target-size"));
  // A declared size may equal the target but not exceed it: 60000 against 59999 fails, 60000
  // against 60000 passes.
  EXPECT_EQ(begin(calls, 60000, 59999), ProbeCalls::error("pdf-compress:output-invalid"));
  id = Json::parse(begin(calls, 60000, 60000));
  ASSERT_TRUE(id.contains("ok"));
  EXPECT_EQ(discard(calls, id["ok"]), R"({"ok":null})");
  test_support::write_text(in / "empty.pdf", "");
  {
    std::ofstream(in / "huge.pdf").close();
    fs::resize_file(in / "huge.pdf", 157286401);
  }
  // A relative path, an empty file and one a byte over 150 MiB. The last gets invalid-pdf here,
  // where compress_pdf answers input-too-large.
  for (const fs::path& bad : {fs::path("in/report.pdf"), in / "empty.pdf", in / "huge.pdf"}) {
    EXPECT_EQ(calls.call("begin_pdf_compress_write", begin_args(1, nullptr, bad)),
              ProbeCalls::error("pdf-compress:invalid-pdf"))
        << bad;
  }
  pdf_test::make_pdf(in / "many.pdf", 501);
  EXPECT_EQ(calls.call("begin_pdf_compress_write", begin_args(100, nullptr, in / "many.pdf")),
            ProbeCalls::error("pdf-compress:too-many-pages"));
  // The refused begins have all given the guard back.
  EXPECT_TRUE(guard_idle());
}

TEST_F(CompressWrite, ASlowPageCountTimesOut) {
  pdf_test::FakeQpdf fake(home);
  // Holds up the page count in begin for far longer than the 200 ms allowed below.
  fake.install("sleep 30 & wait");
  ProbeCalls faked(fake.env());
  pdf::set_compress_begin_limit_for_testing(std::chrono::milliseconds(200));
  EXPECT_EQ(faked.call("begin_pdf_compress_write", begin_args(1000)), ProbeCalls::error("pdf-compress:timeout"));
  EXPECT_TRUE(guard_idle());
}

TEST_F(CompressWrite, AnOpenSessionKeepsOtherJobsOut) {
  const auto id = begin_ok(calls, copy);
  // Being refused does not disturb the open session, which is still uploaded and finalized below.
  EXPECT_EQ(begin(calls, 1000), ProbeCalls::error("pdf-compress:busy"));
  EXPECT_EQ(calls.call("compress_pdf", Json{{"inputPath", input.string()}, {"level", "low"}}),
            ProbeCalls::error("pdf-compress:busy"));
  upload(calls, id, copy);
  EXPECT_TRUE(Json::parse(finalize(calls, id)).contains("ok"));
}

TEST_F(CompressWrite, TheChecksOfAppend) {
  pdf_test::make_uncompressed_pdf(in / "big.pdf", 3 * 1024 * 1024);
  // The larger input is needed because the declared 2097162 bytes must stay below the input's
  // size.
  const auto id = Json::parse(calls.call("begin_pdf_compress_write", begin_args(2097152 + 10, nullptr, in / "big.pdf")));
  ASSERT_TRUE(id.contains("ok")) << id.dump();
  const std::uint64_t session = id["ok"];
  // A chunk may hold 2 MiB (2097152 bytes) at most. This refusal and the ones after it leave the
  // session open and its position unchanged.
  EXPECT_EQ(append(calls, session, 0, std::string(2097153, 'a')), ProbeCalls::error("pdf-compress:output-invalid"));
  EXPECT_EQ(append(calls, session, 0, ""), ProbeCalls::error("pdf-compress:output-invalid"));
  EXPECT_EQ(append(calls, session, 0, std::string(2097152, 'a')), R"({"ok":null})");
  // The next offset is now 2097152; sending offset 0 again is refused, not written over.
  EXPECT_EQ(append(calls, session, 0, "again"), ProbeCalls::error("pdf-compress:output-invalid"));
  // 2097152 + 11 is one byte past the declared 2097162; the 10 bytes below fill it exactly.
  EXPECT_EQ(append(calls, session, 2097152, std::string(11, 'b')), ProbeCalls::error("pdf-compress:output-invalid"));
  EXPECT_EQ(append(calls, session, 2097152, std::string(10, 'b')), R"({"ok":null})");
  // An unknown id has its own error. The real session stays open here and is ended by TearDown.
  EXPECT_EQ(append(calls, 999999, 0, "x"), ProbeCalls::error("pdf-compress:write-session"));
}

TEST_F(CompressWrite, TheChecksOfFinalize) {
  // Too few bytes: the session ends.
  auto id = begin_ok(calls, copy);
  EXPECT_EQ(append(calls, id, 0, "%PDF"), R"({"ok":null})");
  // Only 4 of the declared bytes have arrived. A failed finalize is final: the hidden file goes,
  // and the id is unknown to the calls after it.
  EXPECT_EQ(finalize(calls, id), ProbeCalls::error("pdf-compress:output-invalid"));
  EXPECT_TRUE(hidden().empty());
  EXPECT_EQ(append(calls, id, 4, "x"), ProbeCalls::error("pdf-compress:write-session"));
  EXPECT_EQ(finalize(calls, id), ProbeCalls::error("pdf-compress:write-session"));
  // Bytes qpdf's check refuses.
  const std::string junk(fs::file_size(copy), 'j');
  id = begin_ok(calls, copy);
  EXPECT_EQ(append(calls, id, 0, junk), R"({"ok":null})");
  EXPECT_EQ(finalize(calls, id), ProbeCalls::error("pdf-compress:output-invalid"));
  // A valid PDF with another page count.
  const fs::path two = home.tmp() / "two.pdf";
  // Two pages against the input's three. Size and structure are fine, which leaves the page count
  // as the reason for the refusal.
  pdf_test::run_tool("qpdf", {"--empty", "--pages", copy.string(), "1-2", "--", two.string()});
  id = begin_ok(calls, two);
  upload(calls, id, two);
  EXPECT_EQ(finalize(calls, id), ProbeCalls::error("pdf-compress:output-invalid"));
  EXPECT_TRUE(hidden().empty());
}

TEST_F(CompressWrite, ANameBeyondWhatFileNamesHoldFailsAtPublishing) {
  // A 240-byte name that the input itself can bear. Begin and the upload accept it, and the error
  // comes only from finalize, which still removes the hidden file.
  const fs::path long_input = in / (std::string(236, 'n') + ".pdf");
  fs::copy_file(input, long_input);
  const Json id = Json::parse(calls.call("begin_pdf_compress_write", begin_args(fs::file_size(copy), nullptr, long_input)));
  ASSERT_TRUE(id.contains("ok")) << id.dump();
  upload(calls, id["ok"], copy);
  EXPECT_EQ(finalize(calls, id["ok"]), ProbeCalls::error("pdf-compress:output-path"));
  EXPECT_TRUE(hidden().empty());
}

TEST_F(CompressWrite, TheDeadlineAndTheExpiry) {
  // Declared before the environment that keeps a pointer to it, so it is destroyed after it.
  test_support::ManualClock clock;
  auto options = home.env_options();
  options.clock = &clock;
  os::SystemEnv env(options);
  ProbeCalls timed(env);
  const auto id = begin_ok(timed, copy);
  // The one waiting task is the session's expiry.
  ASSERT_EQ(clock.pending_tasks(), 1u);
  // One second short of the 180 a session lasts, so the append still succeeds.
  clock.advance(std::chrono::seconds(179));
  EXPECT_EQ(append(timed, id, 0, "%PDF"), R"({"ok":null})");
  // Now each look at the clock moves it by a second, and the append reaches the deadline itself,
  // before the scheduled expiry has run.
  clock.advance_on_every_reading(std::chrono::seconds(1));
  EXPECT_EQ(append(timed, id, 4, "-1.5"), ProbeCalls::error("pdf-compress:cancelled"));
  clock.advance_on_every_reading(std::chrono::milliseconds(0));
  // The refused append leaves the file in place; the expiry, set off by the next advance, deletes
  // it and ends the session. That is why the same append is first cancelled and then meets an
  // unknown session.
  EXPECT_EQ(hidden().size(), 1u);
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(hidden().empty());
  EXPECT_EQ(append(timed, id, 4, "-1.5"), ProbeCalls::error("pdf-compress:write-session"));
  EXPECT_TRUE(guard_idle());
  EXPECT_EQ(pdf::open_pdf_compress_sessions(), 0u);
  // Shows that the expiry freed the guard for other jobs. The result goes to a folder of its own,
  // so the report_compressed.pdf checked at the end can only come from the finalized session.
  const Json compressed = Json::parse(timed.call(
      "compress_pdf", Json{{"inputPath", input.string()}, {"level", "low"}, {"outputDir", (home.tmp() / "c").string()}}));
  EXPECT_TRUE(compressed.contains("ok")) << compressed.dump();
  // A late expiry of a finalized session changes nothing.
  const auto done = begin_ok(timed, copy);
  upload(timed, done, copy);
  ASSERT_TRUE(Json::parse(finalize(timed, done)).contains("ok"));
  // Passes the moment the second session would have expired; its published file must survive that.
  clock.advance(std::chrono::seconds(180));
  EXPECT_TRUE(fs::exists(out / "report_compressed.pdf"));
  EXPECT_TRUE(guard_idle());
}

TEST_F(CompressWrite, Discarding) {
  // Discarding an unknown id succeeds, so a caller may discard without knowing whether the session
  // still exists.
  EXPECT_EQ(discard(calls, 424242), R"({"ok":null})");
  auto id = begin_ok(calls, copy);
  EXPECT_EQ(append(calls, id, 0, "%PDF"), R"({"ok":null})");
  EXPECT_EQ(discard(calls, id), R"({"ok":null})");
  EXPECT_TRUE(hidden().empty());
  EXPECT_TRUE(guard_idle());
  id = begin_ok(calls, copy);
  upload(calls, id, copy);
  ASSERT_TRUE(Json::parse(finalize(calls, id)).contains("ok"));
  // After finalize the id is no longer open, and the discard must not touch the published file.
  EXPECT_EQ(discard(calls, id), R"({"ok":null})");
  EXPECT_TRUE(fs::exists(out / "report_compressed.pdf"));
}

TEST_F(CompressWrite, DiscardDuringTheCheckEndsTheRun) {
  pdf_test::FakeQpdf fake(home);
  const fs::path checking = fake.log_dir() / "checking";
  // Answers 3 pages so that begin succeeds, then hangs on the check that finalize starts.
  fake.install("case \"$1\" in --show-npages) echo 3;; *) touch '" + checking.string() + "'; sleep 30 & wait;; esac");
  ProbeCalls faked(fake.env());
  const auto id = begin_ok(faked, copy);
  upload(faked, id, copy);
  std::string answer;
  std::thread finalizing([&] { answer = finalize(faked, id); });
  // Waits until the check is running and its pid is recorded, so the discard meets a live child
  // and not a session between steps.
  ASSERT_TRUE(test_support::eventually([&] { return fs::exists(checking) && conversion::CONVERSION_CHILD_PID.load() != 0; }));
  // The discard itself succeeds; it is the finalize call on the other thread that reports the
  // cancellation.
  EXPECT_EQ(discard(faked, id), R"({"ok":null})");
  finalizing.join();
  EXPECT_EQ(answer, ProbeCalls::error("pdf-compress:cancelled"));
  EXPECT_TRUE(hidden().empty());
  EXPECT_TRUE(guard_idle());
}

TEST_F(CompressWrite, CancelConvertDuringTheUpload) {
  const auto id = begin_ok(calls, copy);
  // No child is running at this point, so the cancel is only remembered: the chunks are still
  // accepted, and finalize is the call that answers cancelled and ends the session.
  EXPECT_EQ(calls.call("cancel_convert", Json::object()), R"({"ok":null})");
  upload(calls, id, copy);
  EXPECT_EQ(finalize(calls, id), ProbeCalls::error("pdf-compress:cancelled"));
  EXPECT_EQ(pdf::open_pdf_compress_sessions(), 0u);
  EXPECT_TRUE(hidden().empty());
}

TEST_F(CompressWrite, TheExitDeletesOpenSessionsFiles) {
  const auto id = begin_ok(calls, copy);
  EXPECT_EQ(append(calls, id, 0, "%PDF"), R"({"ok":null})");
  // Confirms there is a file to delete, or the empty folder after the exit would prove nothing.
  ASSERT_EQ(hidden().size(), 1u);
  // Must be given the same app the session was begun through.
  app::lifecycle::stop_services_for_exit(calls.app());
  EXPECT_TRUE(hidden().empty());
  EXPECT_TRUE(guard_idle());
}

}  // namespace
