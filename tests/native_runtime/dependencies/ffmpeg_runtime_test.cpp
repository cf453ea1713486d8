/*
 * Runs the managed ffmpeg download from request to installed executable against a local HTTP
 * server. The fixture publishes a gzip archive and registers its size and digest; a download then
 * fetches it into a part file, verifies it, unpacks and tries the executable, and reports a status
 * or an error text. Scripted server replies cause stalls and failures, and recorded progress
 * events show the phases. The part file in the managed folder carries over from one run to the
 * next, so several tests download twice. Artifact records, cancel flag and wait limit live outside
 * a single download, so the tests put them back or rely on the next run to clear them.
 */
#include <future>
#include <mutex>
#include <thread>

#include "native_runtime/dependencies/cancel.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "native_runtime/dependencies/ffmpeg_runtime.h"
#include "platform/dependency_download/artifacts.h"
#include "platform/dependency_download/cancel_flags.h"
#include "platform/dependency_download/digest.h"
#include "test_support.h"

namespace {

namespace nd = native_runtime::dependencies;
namespace dd = platform::dependency_download;
using deps_test::ffmpeg_stub;
using deps_test::gzip;
using deps_test::read_file;
using deps_test::write_file;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Used both as the file's place below the server root and as the path the client requests, so the
// two cannot drift apart.
constexpr const char* kRelative = "runtime/ffmpeg/test-ffmpeg.gz";

// Owns its text: the emitter receives string views, which need not stay valid after the call.
struct Emitted {
  std::string event;
  std::string payload;
};

class FfmpegRuntime : public deps_test::HomeTest {
 protected:
  // The zero bytes after the gzip data belong to the file's size and digest, yet unpacking has to
  // cope with them.
  void SetUp() override {
    HomeTest::SetUp();
    set_server({server_.base_url(), "loopback"});
    serve(gzip(ffmpeg_stub()) + std::string(3000, '\0'));  // padding past the first member
  }
  // Undoes what tests change in shared settings, so that a short wait limit or a test artifact
  // does not leak into the next test.
  void TearDown() override {
    reset_artifacts();
    downloads_.wait_timeout = dd::kDependencyWaitTimeout;
    HomeTest::TearDown();
  }

  // Publishes an archive and makes it the expected one. The file goes to the server first, because
  // its digest is computed from the stored copy. Calling this again in a test stands for a new
  // release.
  void serve(const std::string& archive) {
    archive_ = archive;
    server_.put(kRelative, archive);
    set_artifact(dd::ArtifactKind::Ffmpeg,
                                   {kRelative, archive.size(), dd::sha256_file_hex(server_.root() / kRelative).value(),
                                    "PlovArix/3.4.0 ffmpeg-runtime-manager", std::chrono::milliseconds(12000)});
  }

  // The lock is needed because one test downloads on a second thread. The callback holds a pointer
  // to the fixture, so it must not be called after the test ends.
  nd::EventEmitter emitter() {
    return [this](std::string_view event, std::string_view payload) {
      std::lock_guard lock(mutex_);
      emitted_.push_back({std::string(event), std::string(payload)});
    };
  }

  // Folds both outcomes into one text: a status starts with {"installed": and anything else is the
  // error. Events of successive calls pile up in the same list.
  std::string download(const std::optional<std::string>& source = std::nullopt) {
    auto status = ffmpeg_runtime().download(emitter(), source);
    return status ? nd::serialize_runtime_status(*status) : status.error();
  }

  std::string size_text() const { return std::to_string(archive_.size()); }
  std::filesystem::path part() const { return managed_dir() / "ffmpeg-download.gz.part"; }

  download_test::DownloadServer server_;
  std::string archive_;
  std::mutex mutex_;
  std::vector<Emitted> emitted_;
};

TEST_F(FfmpegRuntime, DownloadInstallsAndReports) {
  // A leftover under the zip name, which this gzip download does not use itself; a successful
  // install clears it as well.
  write_file(managed_dir() / "ffmpeg-download.zip.part", "leftover");
  const std::string managed = (managed_dir() / "ffmpeg").string();
  // The byte count is that of the unpacked executable, not of the archive.
  const std::string expected_status = R"({"installed":true,"path":")" + managed + R"(","bytes":)" +
                                      std::to_string(ffmpeg_stub().size()) +
                                      R"(,"source":"managed","version":"ffmpeg version 6.1-stub Copyright (c) the stub"})";
  EXPECT_EQ(download(), expected_status);
  EXPECT_FALSE(std::filesystem::exists(part()));
  EXPECT_FALSE(std::filesystem::exists(managed_dir() / "ffmpeg-download.zip.part"));
  EXPECT_EQ(read_file(managed), ffmpeg_stub());

  // Keeps the size() - 3 below from wrapping around. Four is the least possible: a start at zero,
  // the full count, installing and complete.
  ASSERT_GE(emitted_.size(), 4u);
  for (const auto& e : emitted_) EXPECT_EQ(e.event, "ffmpeg-runtime-download-progress");
  const std::string total = size_text();
  EXPECT_EQ(emitted_.front().payload, R"({"downloaded_bytes":0,"total_bytes":)" + total + R"(,"phase":"downloading"})");
  // The full count is reported once while still downloading, before the phase changes.
  EXPECT_EQ(emitted_[emitted_.size() - 3].payload,
            R"({"downloaded_bytes":)" + total + R"(,"total_bytes":)" + total + R"(,"phase":"downloading"})");
  EXPECT_EQ(emitted_[emitted_.size() - 2].payload,
            R"({"downloaded_bytes":)" + total + R"(,"total_bytes":)" + total + R"(,"phase":"installing"})");
  EXPECT_EQ(emitted_.back().payload,
            R"({"downloaded_bytes":)" + total + R"(,"total_bytes":)" + total + R"(,"phase":"complete"})");
  const json requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], std::string("/") + kRelative);
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "PlovArix/3.4.0 ffmpeg-runtime-manager");

  EXPECT_EQ(nd::serialize_runtime_status(ffmpeg_runtime().detect().value()), expected_status);
  EXPECT_TRUE(ffmpeg_runtime().check().value());

  // A second download keeps the first copy as the backup.
  serve(gzip(ffmpeg_stub("ffmpeg version 6.2-stub")));
  // Only says that there was an outcome; the backup and the detected version below prove the
  // install.
  EXPECT_NE(download(), "");
  EXPECT_EQ(read_file(managed_dir() / "ffmpeg.previous"), ffmpeg_stub());
  EXPECT_EQ(ffmpeg_runtime().detect()->version, "ffmpeg version 6.2-stub");

  // Removal takes the whole folder.
  EXPECT_TRUE(ffmpeg_runtime().remove());
  EXPECT_FALSE(std::filesystem::exists(managed_dir()));
  EXPECT_EQ(nd::serialize_runtime_status(ffmpeg_runtime().detect().value()),
            R"({"installed":false,"path":null,"bytes":0,"source":null,"version":null})");
}

TEST_F(FfmpegRuntime, SourceNames) {
  // Names are trimmed and compared without regard to ASCII case.
  for (const char* accepted : {" AUTO ", "Official", "china", "auto-china", "auto-official"}) {
    EXPECT_TRUE(download(accepted).starts_with(R"({"installed":true)")) << accepted;
  }
  EXPECT_TRUE(ffmpeg_runtime().remove());
  for (const char* refused : {"accelerated", "", "auto official", "aut\xc3\xb6"}) {
    EXPECT_EQ(download(refused), "Unknown FFmpeg download source") << refused;
    // The folder was removed before the loop and is back after a refusal, so the download creates
    // it before it looks at the source name.
    EXPECT_TRUE(std::filesystem::is_directory(managed_dir())) << refused;
  }
  // U+3000 is the ideographic space; trimming covers Unicode blanks, not just ASCII ones.
  EXPECT_EQ(nd::ffmpeg_download_mirrors(downloads_, "\u3000official\u3000").value().front().id, "loopback");
}

TEST_F(FfmpegRuntime, OneDownloadOrRemovalAtATime) {
  // Holds the first reply back for a second, which keeps that download running while the others
  // are refused.
  server_.script(json::array({{{"stall_before_headers", 1.0}}}));
  auto first = std::async(std::launch::async, [&] { return download(); });
  // Without this wait the second call could start first and become the download in progress.
  ASSERT_TRUE(test_support::eventually([] { return nd::ffmpeg_download_in_progress().load(); }));
  const auto start = Clock::now();
  EXPECT_EQ(download(), "An FFmpeg download is already in progress");
  EXPECT_EQ(ffmpeg_runtime().remove().error(), "An FFmpeg download is already in progress");
  // The refusal must come at once instead of queueing behind the running download.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_TRUE(first.get().starts_with(R"({"installed":true)"));
  EXPECT_FALSE(nd::ffmpeg_download_in_progress().load());
}

TEST_F(FfmpegRuntime, CancelKeepsThePartFileForTheNextRun) {
  std::filesystem::create_directories(managed_dir());
  // A partial file as an interrupted run would leave it. The archive carries 3000 bytes of
  // padding, so 1000 is always short of the end.
  write_file(part(), archive_.substr(0, 1000));
  server_.script(json::array({{{"stall_before_headers", 5}}}));
  // Written by the other thread and read only after join(), so it needs no lock.
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    // Held by the server: the request has reached it.
    EXPECT_TRUE(test_support::eventually([&] { return server_.requests().size() == 1; }));
    cancelled_at = Clock::now();
    nd::cancel_dependency_downloads();
  });
  const std::string outcome = download();
  // Taken before the join, so the time measured is that of the download alone.
  const auto ended_at = Clock::now();
  canceller.join();
  EXPECT_EQ(outcome, "dependency-download:cancelled");
  // The server would stall for five seconds, so ending this quickly shows that the cancel
  // interrupts the wait.
  EXPECT_LT(ended_at - cancelled_at, std::chrono::milliseconds(300));
  EXPECT_EQ(read_file(part()), archive_.substr(0, 1000));

  // The next run clears the flag and resumes.
  EXPECT_TRUE(download().starts_with(R"({"installed":true)"));
  // Offsets start at 0: the kept bytes are 0 to 999 and the request asks for 1000 onwards.
  EXPECT_EQ(server_.requests().back()["headers"]["range"], "bytes=1000-");
  EXPECT_EQ(emitted_[0].payload.substr(0, 24), R"({"downloaded_bytes":1000)");
}

TEST_F(FfmpegRuntime, CancelAfterTheLastByteKeepsTheCompleteDownload) {
  const std::string last = R"({"downloaded_bytes":)" + size_text() + R"(,"total_bytes":)" + size_text() +
                           R"(,"phase":"downloading"})";
  auto status = ffmpeg_runtime().download(
      [&](std::string_view, std::string_view payload) {
        // Cancels from inside the progress callback at the last downloading event, the gap between
        // a complete transfer and the install.
        if (payload == last) nd::cancel_dependency_downloads();
      },
      std::nullopt);
  EXPECT_EQ(status.error(), "dependency-download:cancelled");
  EXPECT_EQ(read_file(part()), archive_);
  EXPECT_FALSE(std::filesystem::exists(managed_dir() / "ffmpeg"));
  // The next run installs the kept file without a transfer.
  EXPECT_TRUE(download().starts_with(R"({"installed":true)"));
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(FfmpegRuntime, FailuresCarryTheFfmpegPrefixes) {
  // Shortens the stalled cases to a fraction of a second.
  downloads_.wait_timeout = std::chrono::milliseconds(300);
  // Each reply is scripted for one download. Errors 302, 404 and a timeout before the headers name
  // the mirror, "loopback"; a 204, a wrong size and a break in mid-transfer do not.
  const struct {
    json reply;
    std::string error;
  } cases[] = {
      {{{"status", 302}}, "Cannot download FFmpeg: loopback: dependency-download:http:302"},
      {{{"status", 404}}, "Cannot download FFmpeg: loopback: dependency-download:http:404"},
      {{{"status", 204}}, "Cannot download FFmpeg: dependency-download:http:204"},
      {{{"range", "ignore"}, {"content_length", 7}}, "Cannot download FFmpeg: dependency-download:size"},
      {{{"stall_after", 100}, {"stall_seconds", 5}},
       "Cannot download FFmpeg: FFmpeg download interrupted: dependency-download:timeout"},
      {{{"stall_before_headers", 5}}, "Cannot download FFmpeg: loopback: dependency-download:timeout"},
  };
  for (const auto& c : cases) {
    server_.script(json::array({c.reply}));
    EXPECT_EQ(download(), c.error) << c.reply.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(managed_dir() / "ffmpeg"));
}

TEST_F(FfmpegRuntime, CompiledInPlaceholderDigestFailsClosed) {
  reset_artifacts();
  EXPECT_EQ(download(), "dependency-download:verify");
  // The refusal comes before any traffic.
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(FfmpegRuntime, InstallFailureKeepsTheVerifiedDownload) {
  // The digest matches, since it is computed from this very archive, so the refusal comes from the
  // unpacked content.
  serve(gzip(ffmpeg_stub("ffmpeg version small", 4096)));
  EXPECT_EQ(download(), "dependency-download:verify");
  EXPECT_EQ(read_file(part()), archive_);
  EXPECT_FALSE(std::filesystem::exists(managed_dir() / "ffmpeg.part"));
  // The next run finds the part file complete and sends nothing.
  EXPECT_EQ(download(), "dependency-download:verify");
  EXPECT_EQ(server_.requests().size(), 1u);

  write_file(managed_dir() / "ffmpeg", ffmpeg_stub("ffmpeg version old"));
  ::chmod((managed_dir() / "ffmpeg").c_str(), 0755);
  // This one passes the check that stopped the small file, but exits with 1 when tried, hence the
  // different error.
  serve(gzip(deps_test::script("exit 1", 1100000)));
  // The kept part belongs to the previous archive and must not be mixed with the new one.
  std::filesystem::remove(part());
  EXPECT_EQ(download(), "FFmpeg executable validation failed");
  // A failed validation leaves the working runtime untouched.
  EXPECT_EQ(read_file(managed_dir() / "ffmpeg"), ffmpeg_stub("ffmpeg version old"));
}

TEST_F(FfmpegRuntime, EnvironmentOverrideWinsAfterADownload) {
  const auto other = home() / "other";
  deps_test::write_executable(other / "ffmpeg", ffmpeg_stub("ffmpeg version other", 0));
  env_.set_variable("PLOVARIX_FFMPEG_PATH", other.string());
  const std::string status = download();
  // The status names what a lookup finds, and the override comes before the managed copy that was
  // just installed.
  EXPECT_NE(status.find(R"("source":"env:PLOVARIX_FFMPEG_PATH")"), std::string::npos) << status;
  EXPECT_NE(status.find((other / "ffmpeg").string()), std::string::npos) << status;
  EXPECT_TRUE(std::filesystem::exists(managed_dir() / "ffmpeg"));
}

TEST_F(FfmpegRuntime, RuntimeFolderThatCannotBeCreated) {
  // A plain file in place of a parent folder makes creating the folders below it fail with error
  // 20.
  write_file(home() / "data" / "PlovArix", "a file where the folder belongs");
  EXPECT_EQ(download(), "Cannot create FFmpeg runtime directory: Not a directory (os error 20)");
  // An early failure must release the slot too, or later downloads would be refused.
  EXPECT_FALSE(nd::ffmpeg_download_in_progress().load());
}

TEST_F(FfmpegRuntime, DeleteClearsTheCancelFlag) {
  // A flag left set with no download running.
  dd::ffmpeg_download_cancelled() = true;
  EXPECT_TRUE(ffmpeg_runtime().remove());
  EXPECT_FALSE(dd::ffmpeg_download_cancelled().load());
}

}  // namespace
