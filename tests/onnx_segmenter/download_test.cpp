// The matting model download against the scripted download server on
// 127.0.0.1, serving the generated model at the catalogue's size; its digest
// comes from the generated package settings. The events are timed on a test
// clock that every reading moves on by 50 ms.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fixtures/download_server/model_downloads.h"
#include "matting_fixtures.h"
#include "onnx_segmenter/download.h"
#include "onnx_segmenter/models.h"
#include "onnx_segmenter/segment.h"
#include "payload/write.h"
#include "platform/dependency_download/model_download.h"
#include "support/file_text.h"

namespace {

namespace fs = std::filesystem;
namespace ms = onnx_segmenter;
using download_test::Gate;
using download_test::ProgressLog;
using nlohmann::json;

// Read once and kept in a static, so the tests share one copy of 25,888,640 bytes. A test that
// needs a damaged or longer body copies it first.
const std::string& model_bytes() {
  static const std::string bytes = test_support::read_text(matting_test::kModels / "matting.onnx");
  return bytes;
}

// Couples a scripted server, a temporary home and two test clocks: a test calls download(), then
// looks at the answer, the files, the requests and the events. Members are built in the order they
// are declared, so each clock must stand before the environment made from it, and stepping_ also
// before log_. home_ belongs to the base class and exists before them.
class MattingDownload : public matting_test::MattingHome {
 protected:
  MattingDownload() {
    server_.put("models/modnet.onnx", model_bytes());
    settings_.server.base_url = server_.base_url();
    settings_.proxy = "";
    stepping_.advance_on_every_reading(std::chrono::milliseconds(50));
  }
  // The cancel flag is not a member of the fixture and outlives it, so it is put back here in case
  // a test ended with a cancel still set.
  ~MattingDownload() override { ms::matting_download_cancel().store(false); }

  // A null env means the stepping clock, a null runtime the global one. The tools are put together
  // at each call, so a change a test makes to settings_ or packages_ counts from its next
  // download.
  base::Result<payload::ModelDownloadResult> download(std::optional<std::string> source = std::nullopt,
                                                      std::string_view id = "modnet", os::Env* env = nullptr,
                                                      base::Runtime* runtime = nullptr) {
    ms::MattingDownloadTools tools{env ? *env : stepping_env_, runtime ? *runtime : base::Runtime::global(), settings_,
                                   packages_, log_.emitter()};
    return ms::manage_matting_model_download(tools, id, source);
  }
  std::string answer_for_model() const {
    return R"({"model_id":"modnet","path":")" + model_file().string() + R"(","current":true})";
  }
  static std::string answer(const base::Result<payload::ModelDownloadResult>& result) {
    return download_test::answer_text(result);
  }
  fs::path part_file() const { return models_dir() / "modnet.onnx.part"; }
  void write_part(const std::string& bytes) {
    fs::create_directories(models_dir());
    test_support::write_text(part_file(), bytes);
  }
  void expect_published() {
    EXPECT_EQ(test_support::read_text(model_file()), model_bytes());
    EXPECT_FALSE(fs::exists(part_file()));
    EXPECT_EQ(test_support::read_text(home_.product_data() / "matting-model.json"), R"({"current_model":"modnet"})");
  }
  std::size_t request_count() { return server_.requests().size(); }

  download_test::DownloadServer server_;
  platform::dependency_download::DownloadSettings settings_;
  platform::dependency_download::ModelPackageSettings packages_ = download_test::generated_packages();
  test_support::ManualClock stepping_;
  os::SystemEnv stepping_env_{download_test::home_on_clock(home_, stepping_)};
  // For the requests that wait: their sleeps end when the test moves it.
  test_support::ManualClock waiting_;
  os::SystemEnv waiting_env_{download_test::home_on_clock(home_, waiting_)};
  ProgressLog log_{stepping_};
};

TEST_F(MattingDownload, AFreshHomeGetsTheModelWithThrottledEvents) {
  auto result = download();
  EXPECT_EQ(answer(result), answer_for_model());
  expect_published();
  EXPECT_EQ(ms::read_current_matting_model(home_.env()), std::optional<std::string>("modnet"));
  const auto events = log_.events();
  ASSERT_GE(events.size(), 2u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].event, "matting-model-progress");
    EXPECT_EQ(events[i].payload["phase"], "downloading");
    EXPECT_EQ(events[i].payload["model_id"], "modnet");
    EXPECT_EQ(events[i].payload["total_bytes"], 25888640);
    if (i > 0) {
      // The clock moves in steps of 50 ms, so events one or two steps apart (50 or 100) fail here;
      // three steps (150) is the smallest gap that passes.
      EXPECT_GE(events[i].at - events[i - 1].at, 121u);
      EXPECT_GT(events[i].payload["downloaded_bytes"], events[i - 1].payload["downloaded_bytes"]);
    }
  }
  // No closing event of its own: the last chunk has one only when the gap
  // has passed (the chunks' sizes are the network's).
  EXPECT_LE(events.back().payload["downloaded_bytes"], 25888640);
  EXPECT_EQ(events.front().text, R"({"model_id":"modnet","downloaded_bytes":)" +
                                     events.front().payload["downloaded_bytes"].dump() +
                                     R"(,"total_bytes":25888640,"phase":"downloading"})");
  EXPECT_EQ(server_.requests()[0]["headers"]["user-agent"], "PlovArix/3.4.0 matting-model-manager");
}

TEST_F(MattingDownload, APartFileIsResumedWithARange) {
  // Bytes 0 to 999,999 are on disk, so the request must ask from offset 1,000,000 to the open end.
  // They are real model bytes because the digest covers the old and the new part together.
  write_part(model_bytes().substr(0, 1'000'000));
  EXPECT_EQ(answer(download()), answer_for_model());
  expect_published();
  EXPECT_EQ(download_test::range_headers(server_), std::vector<std::string>{"bytes=1000000-"});
  ASSERT_FALSE(log_.events().empty());
  for (const auto& phase : log_.phases()) EXPECT_EQ(phase, "resuming");
}

TEST_F(MattingDownload, AnIntactModelAnswersAtOnceWhateverTheSource) {
  install();
  // An unknown source passes here, which shows that the look at the installed file comes before
  // the source check. The current model gets set too, although install() writes no such setting.
  EXPECT_EQ(answer(download("nonsense")), answer_for_model());
  EXPECT_EQ(request_count(), 0u);
  EXPECT_TRUE(log_.events().empty());
  EXPECT_EQ(ms::read_current_matting_model(home_.env()), std::optional<std::string>("modnet"));
}

TEST_F(MattingDownload, ADamagedModelIsReplaced) {
  std::string damaged = model_bytes();
  // The XOR changes one byte and leaves the length alone, so the size would still look right; it
  // is the digest that gives the file away.
  damaged[1000] ^= 0x55;
  fs::create_directories(models_dir());
  test_support::write_text(model_file(), damaged);
  EXPECT_EQ(answer(download()), answer_for_model());
  expect_published();
  EXPECT_EQ(request_count(), 1u);
}

TEST_F(MattingDownload, ACompletePartFileIsPublishedWithoutARequest) {
  write_part(model_bytes());
  EXPECT_EQ(answer(download()), answer_for_model());
  expect_published();
  EXPECT_EQ(request_count(), 0u);
}

TEST_F(MattingDownload, ALongerPartFileIsDroppedAndTheTransferStartsAtZero) {
  // Seven extra bytes make the part 25,888,647 long, past the catalogue's 25,888,640. It is not
  // cut back to size, although its beginning is right, and the phase is "downloading", not
  // "resuming".
  write_part(model_bytes() + "surplus");
  EXPECT_EQ(answer(download()), answer_for_model());
  expect_published();
  EXPECT_EQ(download_test::range_headers(server_), std::vector<std::string>{""});
  for (const auto& phase : log_.phases()) EXPECT_EQ(phase, "downloading");
}

TEST_F(MattingDownload, AServerThatIgnoresTheRangeRewritesThePartFile) {
  // The filler differs from the model, so keeping it and appending the full body would fail the
  // digest. The range is still asked for, but the events say "downloading": the phase follows the
  // server's answer, not the request.
  write_part(std::string(1'000'000, 'x'));
  server_.script(json::array({{{"range", "ignore"}}}));
  EXPECT_EQ(answer(download()), answer_for_model());
  expect_published();
  EXPECT_EQ(download_test::range_headers(server_), std::vector<std::string>{"bytes=1000000-"});
  ASSERT_FALSE(log_.events().empty());
  for (const auto& phase : log_.phases()) EXPECT_EQ(phase, "downloading");
}

TEST_F(MattingDownload, TheNextSegmentationRunsTheDownloadedModel) {
  // A model of the right size and another digest, and a session made of it.
  install("matting-blank.onnx");
  const fs::path photo = picture("photo.png", {"-size", "64x64", "xc:white"});
  auto t = tools();
  // Reads the alpha of pixel (32, 32) in a 64-pixel-wide RGBA image, at index (32 * 64 + 32) * 4 +
  // 3 = 8323. The -1 for a missing image is below 20 too, but an EXPECT_TRUE has failed the test
  // by then.
  auto centre_alpha = [&] {
    auto preview = ms::segment_image(t, {photo.string(), std::nullopt, std::nullopt, 21, true});
    EXPECT_TRUE(preview) << preview.error();
    const auto rgba = preview ? decode(preview->path) : image_codec::DecodedImage{};
    return rgba.pixels.empty() ? -1 : int(rgba.pixels[(32 * 64 + 32) * 4 + 3]);
  };
  // The first call makes a session from the blank model. The second uses the same tools and photo,
  // so it turns opaque only if the old session gave way to the downloaded file.
  EXPECT_LT(centre_alpha(), 20);
  EXPECT_EQ(answer(download()), answer_for_model());
  EXPECT_GT(centre_alpha(), 200);
}

TEST_F(MattingDownload, FailedAttemptsSurfaceInTheEnding) {
  server_.script(json::array({{{"status", 302}}}));
  EXPECT_EQ(answer(download()), "error: matting:download-failed:dependency-download:http:302");
  EXPECT_EQ(request_count(), 1u);  // the redirect is not followed

  settings_.server.base_url = "http://127.0.0.1:1";
  // The same network fault has two endings: "download-failed" without a part file,
  // "download-incomplete" with 5,000 bytes on disk. Those bytes must survive the failure, or a
  // later request could not resume from them.
  EXPECT_EQ(answer(download()), "error: matting:download-failed:dependency-download:network");
  write_part(model_bytes().substr(0, 5000));
  EXPECT_EQ(answer(download()), "error: matting:download-incomplete:dependency-download:network");
  EXPECT_EQ(fs::file_size(part_file()), 5000u);
  EXPECT_FALSE(fs::exists(model_file()));
  EXPECT_EQ(ms::read_current_matting_model(home_.env()), std::nullopt);
}

TEST_F(MattingDownload, ABodyRunningPastTheSizeLeavesTheCrossingChunkOut) {
  // No length stated; the served file is longer than the model, and its
  // first piece stops 5 bytes short of the model's size.
  server_.put("models/modnet.onnx", model_bytes() + std::string(100'000, '\0'));
  // Without a stated length the excess shows only as the bytes arrive, and the delay keeps the two
  // pieces from coming in as one chunk. After the first there is room for 5 bytes; the next chunk
  // is dropped whole and not cut to fit, so the part file stays at 25,888,635.
  server_.script(json::array({{{"content_length", "omit"}, {"piece_size", 25888635}, {"piece_delay", 0.1}}}));
  EXPECT_EQ(answer(download()), "error: matting:download-incomplete:matting:download-too-large");
  EXPECT_EQ(fs::file_size(part_file()), 25888635u);
}

TEST_F(MattingDownload, TwoDamagedBodiesEndInTheVerification) {
  // Another model of the same size stands for a body damaged on the way.
  server_.put("models/modnet.onnx", test_support::read_text(matting_test::kModels / "matting-blank.onnx"));
  // The first bad body is removed when its digest fails, and the transfer is tried once more. The
  // second failure is final and leaves neither a part nor a model behind.
  EXPECT_EQ(answer(download()), "error: matting:download-failed:dependency-download:verify");
  EXPECT_EQ(download_test::range_headers(server_), (std::vector<std::string>{"", ""}));
  EXPECT_FALSE(fs::exists(part_file()));
  EXPECT_FALSE(fs::exists(model_file()));
}

TEST_F(MattingDownload, TheSourceGateAndTheModelId) {
  EXPECT_EQ(answer(download("accelerated")), "error: matting:unknown-source");
  EXPECT_EQ(answer(download(std::nullopt, "modnet.onnx")), "error: matting:model-unknown");
  EXPECT_EQ(request_count(), 0u);
  EXPECT_EQ(answer(download(" Auto-China ")), answer_for_model());
  for (const char* source : {"auto", "china", "official", "auto-official", "cdn", "AUTO-CHINA"}) {
    EXPECT_TRUE(platform::dependency_download::is_accepted_model_source(source, "cdn")) << source;
  }
  EXPECT_FALSE(platform::dependency_download::is_accepted_model_source("mirror", "cdn"));
}

TEST_F(MattingDownload, WithoutAPublishedDigestNothingIsFetched) {
  // Without a digest nothing can be verified, so even the intact installed model does not count as
  // such. The request ends before the network is touched, and the file stays.
  packages_.matting_modnet.sha256.clear();
  install();
  EXPECT_EQ(answer(download()), "error: matting:download-failed:dependency-download:verify");
  EXPECT_EQ(request_count(), 0u);
  EXPECT_TRUE(fs::exists(model_file()));
}

TEST(MattingPackageRow, TakesADigestButNoSize) {
  auto row = platform::dependency_download::read_model_package_settings(
      R"({"matting-modnet":{"sha256":"141f2e22f425afe351ada9f68d6b0d6c91e9b337cb089bb80f1374eb157288a1"}})");
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(row->matting_modnet.sha256, "141f2e22f425afe351ada9f68d6b0d6c91e9b337cb089bb80f1374eb157288a1");
  // The row names no size, so this is the built-in one. It cannot be overridden: "bytes" is
  // refused as an unknown key, not skipped.
  EXPECT_EQ(row->matting_modnet.bytes, 25888640u);
  EXPECT_EQ(platform::dependency_download::default_model_package_settings().matting_modnet.sha256, "");
  EXPECT_EQ(platform::dependency_download::read_model_package_settings(R"({"matting-modnet":{"bytes":1}})").error(),
            "package settings: unknown key \"bytes\" in \"matting-modnet\"");
}

TEST_F(MattingDownload, ASecondRequestWaitsForTheFirst) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "finished");
    fs::remove_all(models_dir());
    // The first event opens transferring and then blocks the owner until go_on opens, which keeps
    // the transfer in progress while the second request arrives. Both gates live for one round of
    // the loop, so on_event, which refers to them, must be cleared before the round ends.
    Gate transferring, go_on;
    log_.on_event = [&](const json&) {
      transferring.open();
      go_on.wait();
    };
    std::promise<base::Result<payload::ModelDownloadResult>> first;
    std::thread owner([&] { first.set_value(download()); });
    ASSERT_TRUE(transferring.wait());
    std::promise<base::Result<payload::ModelDownloadResult>> second;
    // The waiting request sleeps on its own clock, and never looks at its source.
    std::thread waiter([&] { second.set_value(download("nonsense", "modnet", &waiting_env_)); });
    // Letting the owner go before the waiter sleeps could end the first transfer too soon, and the
    // second request would then run on its own.
    ASSERT_TRUE(waiting_.wait_for_sleepers(1));
    if (cancel) ms::cancel_matting_model_download();
    go_on.open();
    owner.join();
    log_.on_event = nullptr;
    // waiting_ stands still until moved, so the waiter wakes here, after the owner has ended, and
    // takes over its outcome.
    waiting_.advance(std::chrono::milliseconds(150));
    waiter.join();
    const auto expected = cancel ? "error: dependency-download:cancelled" : answer_for_model();
    EXPECT_EQ(answer(first.get_future().get()), expected);
    EXPECT_EQ(answer(second.get_future().get()), expected);
  }
  // A cancel is forgotten by the next download.
  EXPECT_EQ(answer(download()), answer_for_model());
}

TEST_F(MattingDownload, ARequestDuringADeletionFindsNothingLeft) {
  install();
  std::promise<base::Result<payload::ModelDownloadResult>> waiting;
  std::thread waiter;
  {
    // Holding the running flag stands in for a deletion in progress. The inner block gives it back
    // after the file is gone and before the clock moves: a waiter woken while the flag was still
    // held would sleep again, with no further advance to wake it.
    auto deletion = ms::matting_download_running().try_acquire();
    ASSERT_TRUE(deletion);
    waiter = std::thread([&] { waiting.set_value(download(std::nullopt, "modnet", &waiting_env_)); });
    ASSERT_TRUE(waiting_.wait_for_sleepers(1));
    fs::remove(model_file());
  }
  waiting_.advance(std::chrono::milliseconds(150));
  waiter.join();
  EXPECT_EQ(answer(waiting.get_future().get()), "error: matting:download-failed:shared-task");
  EXPECT_EQ(request_count(), 0u);
}

TEST_F(MattingDownload, ARuntimeShutDownMidTransferFreesTheFlag) {
  base::Runtime runtime(1, 4);
  // The runtime stops while the transfer is under way. The bytes still arrive in full, but the
  // digest task can no longer be spawned, hence the ending below. The flag must be freed even so,
  // or later requests would wait for a task that has ended.
  log_.on_event = [&](const json&) { runtime.shutdown(); };
  auto stopped = download(std::nullopt, "modnet", nullptr, &runtime);
  log_.on_event = nullptr;
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().starts_with("matting:hash-spawn-failed:task ")) << stopped.error();
  EXPECT_FALSE(ms::matting_download_running().load());
  // The verified part file is published by the next request.
  EXPECT_EQ(answer(download()), answer_for_model());
  expect_published();
  EXPECT_EQ(request_count(), 1u);
}

}  // namespace
