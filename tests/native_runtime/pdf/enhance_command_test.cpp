// The PDF enhance finalize through the command layer: qpdf's checks of the
// streamed-in file, publishing by a move that never replaces, the partial
// file on every failure, abandoned sessions and the exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "app/lifecycle/events.h"
#include "native_runtime/pdf/enhance/pdf_enhance_output.h"
#include "native_runtime/pdf/pdf_fixtures.h"
#include "native_runtime/pdf/probe_calls.h"
#include "support/file_text.h"
#include "support/manual_clock.h"
#include "support/seams/pdf_enhance.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;
using pdf_test::ProbeCalls;

// Drives the enhance write session through the command layer, as the page would. A begin answers
// with a session id and opens a hidden partial file in the output folder, an append streams bytes
// into it, and a finalize checks the result and answers with the published path or an error code.
// The tests compare those answers with what lies in the folder, where leftover partial files show
// a session that was not tidied up. Two helpers stand in for what cannot be waited for or
// provoked: a manual clock and an injected move failure.
class EnhanceFinalize : public ::testing::Test {
 protected:
  // make_pdf creates the folder of the input file but not the output folder, so that one is made
  // here before a begin names it.
  void SetUp() override {
    pdf_test::make_pdf(three, 3);
    fs::create_directories(out);
  }
  // The injected failure outlives the fixture object; without this reset later tests in the same
  // process would fail to publish.
  void TearDown() override { native_runtime::pdf::enhance::set_enhance_move_failure_for_testing(std::nullopt); }

  // A refused begin is reported but does not stop the test: the id is then 0.
  std::uint64_t begin(ProbeCalls& calls, const std::string& name = "report.PDF", std::uint32_t pages = 3) {
    const Json answer = Json::parse(calls.call(
        "begin_pdf_enhance_write", Json{{"directory", out.string()}, {"fileName", name}, {"expectedPages", pages}}));
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.value("ok", std::uint64_t(0));
  }
  // Sends the whole file as one chunk, its bytes as a JSON array of numbers.
  void append(ProbeCalls& calls, std::uint64_t id, const fs::path& file) {
    const std::string bytes = test_support::read_text(file);
    EXPECT_EQ(calls.call("append_pdf_enhance_chunk",
                         Json{{"sessionId", id}, {"bytes", std::vector<std::uint8_t>(bytes.begin(), bytes.end())}}),
              R"({"ok":null})");
  }
  std::string finalize(ProbeCalls& calls, std::uint64_t id) {
    return calls.call("finalize_pdf_enhance_write", Json{{"sessionId", id}});
  }
  std::vector<std::string> partials() const { return pdf_test::names_starting(out, ".plovarix-pdf-enhance-"); }

  // Declared first because the paths and the calls below are built from it; it is also destroyed
  // last, after the probe that works inside it.
  test_support::TempHome home{"pdf-enhance"};
  fs::path three = home.documents() / "in" / "three.pdf";
  fs::path out = home.documents() / "T";
  ProbeCalls calls{home.env()};
};

TEST_F(EnhanceFinalize, PublishesUnderTheCleanNameThenTheNextNumber) {
  // Both rounds ask for "report.PDF". The first publishes with the extension in lower case, the
  // second finds that name taken and gets the suffix _1.
  for (const char* expected : {"report.pdf", "report_1.pdf"}) {
    const auto id = begin(calls);
    append(calls, id, three);
    EXPECT_EQ(finalize(calls, id), ProbeCalls::ok((out / expected).string()));
  }
  EXPECT_EQ(pdf_test::page_count(out / "report_1.pdf"), "3");
  EXPECT_TRUE(partials().empty());
}

TEST_F(EnhanceFinalize, AWrongPageCountNoChunkOrASecondFinalizeFails) {
  // Two pages are announced but the file has three, so an otherwise good PDF is refused.
  const auto two = begin(calls, "report.pdf", 2);
  append(calls, two, three);
  EXPECT_EQ(finalize(calls, two), ProbeCalls::error("pdf-enhance:enhancement-failed"));
  const auto empty = begin(calls);
  EXPECT_EQ(finalize(calls, empty), ProbeCalls::error("pdf-enhance:enhancement-failed"));
  // The failed finalize has used the session up, so repeating it gives the same error.
  EXPECT_EQ(finalize(calls, empty), ProbeCalls::error("pdf-enhance:enhancement-failed"));
  // Despite its name this session receives the good PDF. It stays open while another one fails, to
  // show that sessions do not disturb each other.
  const auto junk = begin(calls);
  append(calls, junk, home.documents() / "in" / "three.pdf");
  // The one partial file belongs to the open session; the two failed ones have left nothing.
  EXPECT_TRUE(partials().size() == 1u);
  test_support::write_text(home.tmp() / "junk.pdf", "not a pdf at all");
  const auto bad = begin(calls);
  append(calls, bad, home.tmp() / "junk.pdf");
  EXPECT_EQ(finalize(calls, bad), ProbeCalls::error("pdf-enhance:enhancement-failed"));
  // The plain name is still free, as none of the failures published anything.
  EXPECT_EQ(finalize(calls, junk), ProbeCalls::ok((out / "report.pdf").string()));
  EXPECT_TRUE(partials().empty());
}

TEST_F(EnhanceFinalize, EveryNameTakenOrAFailingMoveEndsWithOutputPath) {
  test_support::write_text(out / "report.pdf", "kept as it was");
  // With the plain name this takes all 10000 candidates, report.pdf and report_1.pdf to
  // report_9999.pdf.
  for (int n = 1; n <= 9999; ++n) test_support::write_text(out / ("report_" + std::to_string(n) + ".pdf"), "");
  auto id = begin(calls);
  append(calls, id, three);
  EXPECT_EQ(finalize(calls, id), ProbeCalls::error("pdf-enhance:output-path"));
  EXPECT_TRUE(partials().empty());
  // One name is free again, so the next error can come from the injected move failure and not from
  // a lack of names.
  fs::remove(out / "report_5.pdf");
  native_runtime::pdf::enhance::set_enhance_move_failure_for_testing(EIO);
  id = begin(calls);
  append(calls, id, three);
  EXPECT_EQ(finalize(calls, id), ProbeCalls::error("pdf-enhance:output-path"));
  EXPECT_FALSE(fs::exists(out / "report_5.pdf"));
  EXPECT_EQ(test_support::read_text(out / "report.pdf"), "kept as it was");
  EXPECT_TRUE(partials().empty());
}

TEST_F(EnhanceFinalize, TwoFinalizesRacingForOneNamePublishTwo) {
  const auto first = begin(calls);
  const auto second = begin(calls);
  append(calls, first, three);
  append(calls, second, three);
  // Each thread writes its own string, and both are read after the joins, so no lock is needed.
  std::string a, b;
  std::thread one([&] { a = finalize(calls, first); });
  std::thread two([&] { b = finalize(calls, second); });
  one.join();
  two.join();
  std::vector<std::string> answers{a, b};
  // Either session may win the plain name. Sorting gives a fixed order, since '.' comes before
  // '_'.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{ProbeCalls::ok((out / "report.pdf").string()),
                                               ProbeCalls::ok((out / "report_1.pdf").string())}));
}

TEST_F(EnhanceFinalize, AbandonedSessionsAreDroppedByTheNextBegin) {
  // The environment keeps a pointer to the clock, so the clock is declared first and outlives it.
  test_support::ManualClock clock;
  auto options = home.env_options();
  options.clock = &clock;
  os::SystemEnv env(options);
  ProbeCalls timed(env);
  // Four open sessions are the most allowed; the fifth begin below is refused.
  for (int i = 0; i < 4; ++i) begin(timed);
  EXPECT_EQ(partials().size(), 4u);
  EXPECT_EQ(timed.call("begin_pdf_enhance_write",
                       Json{{"directory", out.string()}, {"fileName", "x.pdf"}, {"expectedPages", 1}}),
            ProbeCalls::error("pdf-enhance:enhancement-failed"));
  // One second short of the 600 at which a session counts as abandoned, so the four still hold
  // their places.
  clock.advance(std::chrono::seconds(599));
  EXPECT_EQ(timed.call("begin_pdf_enhance_write",
                       Json{{"directory", out.string()}, {"fileName", "x.pdf"}, {"expectedPages", 1}}),
            ProbeCalls::error("pdf-enhance:enhancement-failed"));
  clock.advance(std::chrono::seconds(1));
  const auto fresh = begin(timed);
  EXPECT_NE(fresh, 0u);
  // Four old partial files are gone and the new session's is there.
  EXPECT_EQ(partials().size(), 1u);
  append(timed, fresh, three);
  EXPECT_EQ(finalize(timed, fresh), ProbeCalls::ok((out / "report.pdf").string()));
}

TEST_F(EnhanceFinalize, TheExitDeletesThePartialFilesOfOpenSessions) {
  const auto id = begin(calls);
  append(calls, id, three);
  ASSERT_EQ(partials().size(), 1u);
  app::lifecycle::stop_services_for_exit(calls.app());
  EXPECT_TRUE(partials().empty());
  EXPECT_EQ(finalize(calls, id), ProbeCalls::error("pdf-enhance:enhancement-failed"));
}

}  // namespace
