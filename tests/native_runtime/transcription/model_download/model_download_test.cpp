// The whisper model download against the scripted download server on
// 127.0.0.1: the header-only model stands for "base" (and "medium", whose
// row the test points at the same file), a full-size sparse file for
// "small". The events are timed on a test clock that every reading moves on
// by 50 ms.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "base/runtime.h"
#include "fixtures/download_server/model_downloads.h"
#include "native_runtime/transcription/model_download/model_download.h"
#include "native_runtime/transcription/models/model_commands.h"
#include "native_runtime/transcription/models/model_settings.h"
#include "payload/write.h"
#include "platform/dependency_download/cancel_flags.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace models = native_runtime::transcription::models;
namespace wd = native_runtime::transcription::model_download;
using download_test::Gate;
using download_test::ProgressLog;
using nlohmann::json;

// Read from disk once and kept for the whole program, so the tests can compare against it and take
// slices of it freely.
const std::string& header_model() {
  static const std::string bytes = test_support::read_text(WHISPER_TEST_MODEL);
  return bytes;
}

// Each test has its own home folder, server and settings, but the running flag and the cancel
// request belong to the whole process. A test that left the flag set would make later downloads
// fail as already in progress.
class WhisperDownload : public ::testing::Test {
 protected:
  WhisperDownload() {
    server_.put("models/whisper/ggml-base.bin", header_model());
    server_.put("models/whisper/ggml-medium.bin", header_model());
    // The medium row takes over the base row's size and digest, so the same small file passes its
    // checks under a second model id.
    packages_.whisper_medium = packages_.whisper_base;
    settings_.server.base_url = server_.base_url();
    settings_.proxy = "";
    // Time moves only by being read, so the spacing of the events can be tested without sleeping.
    stepping_.advance_on_every_reading(std::chrono::milliseconds(50));
  }

  base::Result<payload::ModelDownloadResult> download(std::string_view id = "base",
                                                      std::optional<std::string> source = std::nullopt) {
    // The catalogue is built anew for every call, so a change a test makes to packages_ counts
    // from its next download.
    const auto catalogue = models::transcription_catalogue(packages_);
    wd::WhisperDownloadTools tools{env_, base::Runtime::global(), catalogue, settings_, log_.emitter()};
    return wd::download_whisper_model(tools, id, source);
  }
  // Success and failure both become text, a failure with "error: " in front, so one string
  // comparison covers either outcome.
  static std::string answer(const base::Result<payload::ModelDownloadResult>& result) {
    return download_test::answer_text(result);
  }
  std::string answer_for(const std::string& id, bool current) const {
    return R"({"model_id":")" + id + R"(","path":")" + model_file(id).string() + R"(","current":)" +
           (current ? "true" : "false") + "}";
  }
  fs::path models_dir() const { return home_.product_data() / "models"; }
  fs::path model_file(const std::string& id) const { return models_dir() / ("ggml-" + id + ".bin"); }
  fs::path part_file(const std::string& id = "base") const { return models_dir() / ("ggml-" + id + ".bin.part"); }
  fs::path settings_file() const { return home_.product_data() / "transcription-model.json"; }
  void write_model_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(models_dir());
    test_support::write_text(path, bytes);
  }
  std::optional<std::string> current() { return models::load_current_transcription_model(home_.env()); }
  std::size_t request_count() { return server_.requests().size(); }

  test_support::TempHome home_{"whisper-download"};
  download_test::DownloadServer server_;
  platform::dependency_download::DownloadSettings settings_;
  platform::dependency_download::ModelPackageSettings packages_ = download_test::generated_packages();
  // The environment and the log below are both built on this clock, so it has to be declared
  // before them.
  test_support::ManualClock stepping_;
  os::SystemEnv env_{download_test::home_on_clock(home_, stepping_)};
  ProgressLog log_{stepping_};
};

TEST_F(WhisperDownload, ASecondRequestIsRefusedWhileOneRuns) {
  Gate transferring, go_on;
  // The handler runs on the downloading thread and holds it at an event, which keeps the first
  // download in progress for as long as the test needs.
  log_.on_event = [&](const json&) {
    transferring.open();
    go_on.wait();
  };
  std::promise<base::Result<payload::ModelDownloadResult>> first;
  std::thread owner([&] { first.set_value(download()); });
  ASSERT_TRUE(transferring.wait());
  EXPECT_EQ(answer(download("base")), "error: A model download is already in progress");
  // "large" is no known model, yet the answer is still that a download is running: the busy check
  // comes before the id is looked up.
  EXPECT_EQ(answer(download("large")), "error: A model download is already in progress");
  go_on.open();
  owner.join();
  // Cleared only after the join, when no download can still be calling it; the handler refers to
  // gates local to this test.
  log_.on_event = nullptr;
  EXPECT_EQ(answer(first.get_future().get()), answer_for("base", true));
  // The two refused calls never reached the server.
  EXPECT_EQ(request_count(), 1u);
}

TEST_F(WhisperDownload, OnlyAFirstModelBecomesCurrent) {
  EXPECT_EQ(answer(download()), answer_for("base", true));
  EXPECT_EQ(test_support::read_text(settings_file()), R"({"current_model":"base"})");
  EXPECT_EQ(test_support::read_text(model_file("base")), header_model());
  EXPECT_FALSE(fs::exists(part_file()));
  EXPECT_EQ(server_.requests()[0]["headers"]["user-agent"], "PlovArix/3.4.0 offline-model-manager");
  EXPECT_EQ(server_.requests()[0]["path"], "/models/whisper/ggml-base.bin");

  // A current model is already set, so medium is installed but reported with current false, and
  // base keeps its place.
  EXPECT_EQ(answer(download("medium")), answer_for("medium", false));
  EXPECT_EQ(current(), std::optional<std::string>("base"));
  EXPECT_EQ(test_support::read_text(model_file("medium")), header_model());
}

TEST_F(WhisperDownload, SmallAlwaysBecomesCurrent) {
  // The release's size, sparse on the server: only the transfer matters.
  const fs::path served = server_.root() / "models/whisper/ggml-small.bin";
  std::ofstream(served, std::ios::binary).close();
  fs::resize_file(served, packages_.whisper_small.bytes);
  write_model_file(model_file("base"), header_model());
  // Base is installed and current first, the very state in which medium did not take over, so the
  // change below is due to "small" itself.
  ASSERT_TRUE(models::save_current_transcription_model(home_.env(), std::string("base")));
  // The id is trimmed and its case ignored: " Small " is answered as small.
  EXPECT_EQ(answer(download(" Small ")), answer_for("small", true));
  EXPECT_EQ(current(), std::optional<std::string>("small"));
  EXPECT_EQ(fs::file_size(model_file("small")), packages_.whisper_small.bytes);
  const auto phases = log_.phases();
  ASSERT_GE(phases.size(), 3u);
  EXPECT_EQ(phases[phases.size() - 2], "verifying");
  EXPECT_EQ(phases.back(), "complete");
  // Removes the full-size copy as soon as it has been checked.
  fs::remove(model_file("small"));
}

TEST_F(WhisperDownload, AnIntactModelAnswersAtOnceAndWritesNothing) {
  write_model_file(model_file("base"), header_model());
  // An unknown source is normally an error, but an intact file is answered before the source is
  // looked at. Current is false because nothing has been saved as current, and this path does not
  // save it either.
  EXPECT_EQ(answer(download("base", "nonsense")), answer_for("base", false));
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_EQ(request_count(), 0u);
  EXPECT_TRUE(log_.events().empty());
  ASSERT_TRUE(models::save_current_transcription_model(home_.env(), std::string("base")));
  EXPECT_EQ(answer(download()), answer_for("base", true));
}

TEST_F(WhisperDownload, ADamagedModelIsDeletedBeforeTheTransfer) {
  std::string damaged = header_model();
  // One byte changes and the length does not, so a size check alone would take this file for
  // intact.
  damaged[100] ^= 0x55;
  write_model_file(model_file("base"), damaged);
  bool gone_at_start = false;
  log_.on_event = [&](const json&) {
    // Turns true at the first event that finds the file missing and then stays true. Had the
    // damaged copy stayed until a new one replaced it, no event would see it gone.
    if (!gone_at_start) gone_at_start = !fs::exists(model_file("base"));
  };
  EXPECT_EQ(answer(download()), answer_for("base", true));
  log_.on_event = nullptr;
  EXPECT_TRUE(gone_at_start);
  EXPECT_EQ(test_support::read_text(model_file("base")), header_model());
}

TEST_F(WhisperDownload, AResumedTransferReportsFromItsOffset) {
  // With 100,000 bytes already in the part file, the request asks for bytes=100000- and the first
  // event starts at that count instead of zero.
  write_model_file(part_file(), header_model().substr(0, 100'000));
  EXPECT_EQ(answer(download()), answer_for("base", true));
  EXPECT_EQ(download_test::range_headers(server_), std::vector<std::string>{"bytes=100000-"});
  const auto events = log_.events();
  // The first event and the last three are looked at one by one, so fewer than four would make the
  // indexes below wrong.
  ASSERT_GE(events.size(), 4u);
  const std::uint64_t size = header_model().size();
  EXPECT_EQ(events.front().payload,
            (json{{"model_id", "base"}, {"downloaded_bytes", 100'000}, {"total_bytes", size}, {"phase", "downloading"}}));
  EXPECT_EQ(events.front().event, "transcription-model-download-progress");
  // The last byte, then the check and the publication.
  const std::size_t n = events.size();
  EXPECT_EQ(events[n - 3].payload["downloaded_bytes"], size);
  EXPECT_EQ(events[n - 3].payload["phase"], "downloading");
  for (const std::size_t i : {n - 2, n - 1}) {
    EXPECT_EQ(events[i].payload["downloaded_bytes"], size);
    EXPECT_EQ(events[i].payload["total_bytes"], size);
  }
  EXPECT_EQ(events[n - 2].payload["phase"], "verifying");
  EXPECT_EQ(events[n - 1].payload["phase"], "complete");
  // Stops before the last three events, which may follow one another without a pause. With six
  // events, for instance, it compares the second with the first and the third with the second.
  for (std::size_t i = 1; i + 3 < n; ++i) EXPECT_GE(events[i].at - events[i - 1].at, 100u);
}

TEST_F(WhisperDownload, AShortBodyKeepsItsBytes) {
  // The server leaves out the length header and stops after 1000 bytes, so the shortfall has to be
  // found from the size in the catalogue.
  server_.script(json::array({{{"content_length", "omit"}, {"truncate_after", 1000}}}));
  EXPECT_EQ(answer(download()), "error: Cannot download model: dependency-download:size");
  // The bytes that came are kept, so a later request can go on from byte 1000.
  EXPECT_EQ(test_support::read_text(part_file()), header_model().substr(0, 1000));
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(WhisperDownload, ACancelKeepsThePartFileForTheNextRequest) {
  std::uint64_t cancelled_at = 0;
  log_.on_event = [&](const json& payload) {
    // Waits for an event with bytes behind it, and cancels once only, since cancelled_at is no
    // longer zero afterwards.
    if (cancelled_at == 0 && payload["downloaded_bytes"] > 0) {
      cancelled_at = payload["downloaded_bytes"];
      platform::dependency_download::cancel_all_dependency_downloads();
    }
  };
  EXPECT_EQ(answer(download()), "error: dependency-download:cancelled");
  log_.on_event = nullptr;
  ASSERT_GT(cancelled_at, 0u);
  // Together with the check above, this shows the cancel fell in the middle of the transfer;
  // otherwise there would be nothing left to resume.
  ASSERT_LT(cancelled_at, header_model().size());
  // The part file ends exactly at the count last reported, so no bytes were added after the
  // cancel.
  EXPECT_EQ(test_support::read_text(part_file()), header_model().substr(0, cancelled_at));
  EXPECT_FALSE(fs::exists(model_file("base")));

  EXPECT_EQ(answer(download()), answer_for("base", true));
  // The empty entry stands for the first request, which carried no range; the second starts where
  // the part file ended.
  EXPECT_EQ(download_test::range_headers(server_),
            (std::vector<std::string>{"", "bytes=" + std::to_string(cancelled_at) + "-"}));
}

TEST_F(WhisperDownload, AttemptErrorsEndInCannotDownload) {
  // Two bad answers are needed because a failed digest is tried once more. Both requests start
  // from the beginning, and the part file is gone at the end, so bad bytes are never resumed.
  server_.script(json::array({{{"corrupt", true}}, {{"corrupt", true}}}));
  EXPECT_EQ(answer(download()), "error: Cannot download model: dependency-download:verify");
  EXPECT_EQ(download_test::range_headers(server_), (std::vector<std::string>{"", ""}));
  EXPECT_FALSE(fs::exists(part_file()));

  // A redirect is reported as an error and is not followed.
  server_.script(json::array({{{"status", 302}}}));
  EXPECT_EQ(answer(download()), "error: Cannot download model: dependency-download:http:302");

  settings_.server.base_url = "http://127.0.0.1:1";
  EXPECT_EQ(answer(download()), "error: Cannot download model: dependency-download:network");
  // Errors in the request itself, an unknown model or source, come back as they are, without the
  // "Cannot download model" prefix.
  EXPECT_EQ(answer(download("large")), "error: Unknown transcription model");
  EXPECT_EQ(answer(download("base", "accelerated")), "error: Unknown model download source");
  // The flag is free again after each kind of failure above.
  EXPECT_FALSE(models::transcription_download_running().load());
}

TEST_F(WhisperDownload, WithoutAPublishedDigestTheInstalledModelStays) {
  write_model_file(model_file("base"), header_model());
  packages_.whisper_base.sha256.clear();
  // Without a digest nothing could be verified, so the call ends before any request and before the
  // installed file would be deleted as damaged.
  EXPECT_EQ(answer(download()), "error: Cannot download model: dependency-download:verify");
  EXPECT_EQ(test_support::read_text(model_file("base")), header_model());
  EXPECT_EQ(request_count(), 0u);
}

TEST_F(WhisperDownload, ADroppedRequestFreesTheFlag) {
  log_.on_event = [](const json& payload) {
    // The exception passes straight through the download call, so the running flag has to be
    // released while the stack unwinds and not by a normal return.
    if (payload["downloaded_bytes"] > 0) throw std::runtime_error("the task is gone");
  };
  EXPECT_THROW(base::ignore_result(download(), "it throws"), std::runtime_error);
  log_.on_event = nullptr;
  EXPECT_FALSE(models::transcription_download_running().load());
  EXPECT_EQ(answer(download()), answer_for("base", true));

  // A runtime shut down under a transfer: its digest job never runs.
  base::Runtime runtime(1, 4);
  // The handler runs at every event, so shutdown may be called several times during one transfer.
  log_.on_event = [&](const json&) { runtime.shutdown(); };
  const auto catalogue = models::transcription_catalogue(packages_);
  // Built by hand because download() uses the global runtime, which the other tests still need
  // running.
  wd::WhisperDownloadTools tools{env_, runtime, catalogue, settings_, log_.emitter()};
  // Medium, because base was installed just above and would be answered without a transfer.
  auto stopped = wd::download_whisper_model(tools, "medium", std::nullopt);
  log_.on_event = nullptr;
  ASSERT_FALSE(stopped);
  // Only the start of the message is compared; the rest comes from the task that could not run.
  EXPECT_TRUE(stopped.error().starts_with("Cannot verify model: task ")) << stopped.error();
  EXPECT_FALSE(models::transcription_download_running().load());
}

}  // namespace
