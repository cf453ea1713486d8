/*
 * Runs download_dependency against a local HTTP server whose replies are scripted, and judges each
 * run by the returned text, the bytes left in the part file and the requests the server recorded.
 * The fixture's request() builds a download from the fixture's own fields, run() turns its result
 * into one string, and the progress callback collects events. A test prepares the part file and
 * the script first, then runs; one script entry answers one request, and a request with no entry
 * left gets an ordinary reply. The last tests check mirror settings, artifact rows and cancel
 * flags without a server.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "fixtures/download_server/download_server.h"
#include "payload/write.h"
#include "platform/dependency_download/artifacts.h"
#include "platform/dependency_download/cancel_flags.h"
#include "platform/dependency_download/digest.h"
#include "platform/dependency_download/download.h"
#include "platform/dependency_download/progress.h"
#include "support/eventually.h"

namespace {

namespace dd = platform::dependency_download;
using download_test::read_file;
using download_test::write_file;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kPath = "runtime/test/file.bin";

// One progress call. The phase is copied into a string because the callback only gets a view, and
// the time stamp lets a test measure the gap between calls.
struct Event {
  std::uint64_t downloaded;
  std::uint64_t total;
  std::string phase;
  Clock::time_point at;
};

class DownloadTest : public ::testing::Test {
 protected:
  // The digest is taken from the file below the server's root, so put() has to come before it. The
  // length of 5000 matters to many tests: a part of 1000 bytes must resume as "bytes
  // 1000-4999/5000".
  void SetUp() override {
    content_ = download_test::pattern_bytes(5000);
    server_.put(kPath, content_);
    digest_ = dd::sha256_file_hex(server_.root() / kPath).value();
    part_ = dir_.path() / "file.part";
    client_.emplace(
        dd::HttpClient::create({"PlovArix/3.4.0 ffmpeg-runtime-manager", std::chrono::milliseconds(12000), ""}).value());
  }

  // Copies the size, digest and time-out as they are at the call, so a test changes those fields
  // first. The cancel flag and the client are passed as pointers and the callback captures the
  // fixture, so the returned object must not outlive the test.
  dd::DependencyDownload request() {
    dd::DependencyDownload d;
    d.mirrors = {{"cdn", server_.url(kPath)}};
    d.part_path = part_;
    d.expected_size = content_.size();
    d.expected_sha256 = digest_;
    d.cancel = &cancel_;
    d.client = &*client_;
    d.wait_timeout = wait_timeout_;
    d.progress = [this](std::uint64_t done, std::uint64_t total, std::string_view phase) {
      events_.push_back({done, total, std::string(phase), Clock::now()});
    };
    // The prefixes stack up in the error. A body cut short ends as "Cannot download FFmpeg: FFmpeg
    // download interrupted: " plus the code, while cancel and storage errors come back with no
    // prefix at all.
    d.interrupted_prefix = "FFmpeg download interrupted: ";
    d.verify_failure_prefix = "Cannot verify FFmpeg package: ";
    d.final_failure_prefix = "Cannot download FFmpeg: ";
    return d;
  }

  // Success and failure become one string, so a single EXPECT_EQ checks the outcome and prints the
  // whole error text when it differs.
  std::string run() {
    auto result = dd::download_dependency(request());
    return result ? "ok" : result.error();
  }

  // nullopt means the request carried no range header, which is how the tests tell a fresh
  // download from a resumed one. The lookup uses the lower-case header name.
  std::optional<std::string> range_of(const json& request) {
    const auto& headers = request["headers"];
    if (!headers.contains("range")) return std::nullopt;
    return headers["range"].get<std::string>();
  }

  // The stall test shortens this before it calls run(); the other tests keep the real value.
  std::chrono::milliseconds wait_timeout_ = dd::kDependencyWaitTimeout;
  // Members are destroyed in reverse order, so the client goes before the server it talks to and
  // the folder that holds the part file goes last.
  download_test::TempDir dir_;
  download_test::DownloadServer server_;
  std::string content_;
  std::string digest_;
  std::filesystem::path part_;
  // Atomic because the cancel tests set it from a second thread while run() is reading it on the
  // first.
  std::atomic<bool> cancel_{false};
  std::optional<dd::HttpClient> client_;
  std::vector<Event> events_;
};

TEST_F(DownloadTest, FreshDownloadSendsNoRange) {
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(read_file(part_), content_);
  const json requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], std::string("/") + kPath);
  EXPECT_FALSE(range_of(requests[0]));
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "PlovArix/3.4.0 ffmpeg-runtime-manager");
  // Even a quick download reports at least twice: once at the starting offset and once at the full
  // size.
  ASSERT_GE(events_.size(), 2u);
  EXPECT_EQ(events_.front().downloaded, 0u);
  EXPECT_EQ(events_.back().downloaded, 5000u);
  EXPECT_EQ(events_.back().total, 5000u);
}

TEST_F(DownloadTest, ResumeSendsExactRangeAndPacesProgress) {
  write_file(part_, content_.substr(0, 1000));
  // The missing 4000 bytes go out as 16 pieces of 250 with a delay, so that the download lasts
  // long enough for events between the first and the last.
  server_.script(json::array({{{"piece_size", 250}, {"piece_delay", 0.03}}}));
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(read_file(part_), content_);
  const json requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(range_of(requests[0]), "bytes=1000-");

  ASSERT_GE(events_.size(), 3u);
  // Comparing the JSON text also pins the field names and their order, and shows that the empty
  // fourth member adds no key.
  const auto as_json = [](const Event& e) {
    return payload::to_json(dd::DependencyDownloadProgress{e.downloaded, e.total, e.phase, std::nullopt});
  };
  EXPECT_EQ(as_json(events_.front()), R"({"downloaded_bytes":1000,"total_bytes":5000,"phase":"downloading"})");
  EXPECT_EQ(as_json(events_.back()), R"({"downloaded_bytes":5000,"total_bytes":5000,"phase":"downloading"})");
  // The last event is left out on purpose: it reports completion and may follow its predecessor by
  // less than 100 ms. The first one counts only as the start of the first gap.
  for (std::size_t i = 1; i + 1 < events_.size(); ++i) {
    EXPECT_GE(events_[i].at - events_[i - 1].at, std::chrono::milliseconds(100)) << "event " << i;
    EXPECT_EQ(events_[i].phase, "downloading");
  }
}

// With part_bytes 0 the case starts without a part file, so its request asks for the whole file;
// otherwise the part holds that many correct bytes and the request resumes after them.
struct ReplyCase {
  const char* name;
  json reply;
  std::size_t part_bytes;
  std::string error;
};

TEST_F(DownloadTest, UnusableRepliesFailTheMirrorAndKeepThePartFile) {
  // The texts separate two kinds of failure: 302, 404 and 500 name the mirror ("cdn: "), while 204
  // and the range and size errors do not. Example: a 1000-byte part leaves 4000 bytes, so a 206
  // that states a length of 5000 is a size error although its range is right. The 302 row shows
  // that a redirect is reported, not followed.
  const std::vector<ReplyCase> cases = {
      {"302", {{"status", 302}}, 0, "Cannot download FFmpeg: cdn: dependency-download:http:302"},
      {"404", {{"status", 404}}, 1000, "Cannot download FFmpeg: cdn: dependency-download:http:404"},
      {"500", {{"status", 500}}, 0, "Cannot download FFmpeg: cdn: dependency-download:http:500"},
      {"204", {{"status", 204}}, 0, "Cannot download FFmpeg: dependency-download:http:204"},
      {"bytes=", {{"content_range", "bytes=1000-4999/5000"}}, 1000, "Cannot download FFmpeg: dependency-download:range"},
      {"Bytes", {{"content_range", "Bytes 1000-4999/5000"}}, 1000, "Cannot download FFmpeg: dependency-download:range"},
      {"wrong start", {{"content_range", "bytes 900-4999/5000"}}, 1000, "Cannot download FFmpeg: dependency-download:range"},
      {"wrong total", {{"content_range", "bytes 1000-4999/6000"}}, 1000, "Cannot download FFmpeg: dependency-download:range"},
      {"ends early", {{"content_range", "bytes 1000-4998/5000"}}, 1000, "Cannot download FFmpeg: dependency-download:range"},
      {"206 wrong length", {{"content_range", "bytes 1000-4999/5000"}, {"content_length", 5000}}, 1000,
       "Cannot download FFmpeg: dependency-download:size"},
      {"200 wrong length", {{"range", "ignore"}, {"content_length", 4999}}, 1000,
       "Cannot download FFmpeg: dependency-download:size"},
  };
  for (const auto& c : cases) {
    // Each case needs its own starting state; a part left by the case before would change the
    // offset that is asked for.
    std::filesystem::remove(part_);
    if (c.part_bytes > 0) write_file(part_, content_.substr(0, c.part_bytes));
    server_.script(json::array({c.reply}));
    EXPECT_EQ(run(), c.error) << c.name;
    // A refused reply must not touch what is already on disk, or the next attempt could not resume
    // from it.
    if (c.part_bytes > 0) {
      EXPECT_EQ(read_file(part_), content_.substr(0, c.part_bytes)) << c.name;
    }
  }
}

TEST_F(DownloadTest, PlusSignBeforeTheStartIsAccepted) {
  // The new content needs a new digest as well, since request() reads both fields. With 200 bytes
  // in all and 100 on disk, "+100" has to parse as the offset 100.
  content_ = download_test::pattern_bytes(200, 7);
  server_.put(kPath, content_);
  digest_ = dd::sha256_file_hex(server_.root() / kPath).value();
  write_file(part_, content_.substr(0, 100));
  server_.script(json::array({{{"content_range", "bytes +100-199/200"}}}));
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(read_file(part_), content_);
}

TEST_F(DownloadTest, ServerThatIgnoresRangeRestartsThePartFile) {
  // The server answers with the whole file, so the old 1000 bytes have to be dropped first.
  // Appending the body to them would give 6000 bytes.
  write_file(part_, std::string(1000, 'j'));
  server_.script(json::array({{{"range", "ignore"}}}));
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(read_file(part_), content_);
}

TEST_F(DownloadTest, SurplusChunkIsNotWritten) {
  // Without a stated length the headers give no hint of the extra 100 bytes, so they can only be
  // noticed while the body is read. The run fails, yet the part keeps exactly the 5000 expected
  // bytes.
  server_.script(json::array({{{"content_length", "omit"}, {"surplus", 100}}}));
  EXPECT_EQ(run(), "Cannot download FFmpeg: dependency-download:size");
  EXPECT_EQ(read_file(part_), content_);
}

TEST_F(DownloadTest, BodyEndingEarlyWithoutLengthIsShortAndResumes) {
  // With no length stated, the end after 3000 bytes looks like a normal end of the body. Only the
  // comparison with the expected 5000 shows the loss, hence a size error and not a network error.
  for (const json& reply : {json{{"content_length", "omit"}, {"truncate_after", 3000}},
                            json{{"chunked", true}, {"truncate_after", 3000}}}) {
    std::filesystem::remove(part_);
    server_.script(json::array({reply}));
    EXPECT_EQ(run(), "Cannot download FFmpeg: dependency-download:size") << reply.dump();
    EXPECT_EQ(read_file(part_), content_.substr(0, 3000));
  }
  // The script is used up, so this run gets an ordinary reply and continues from the 3000 bytes
  // the last round of the loop left behind.
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(read_file(part_), content_);
  const json requests = server_.requests();
  EXPECT_EQ(range_of(requests.back()), "bytes=3000-");
}

TEST_F(DownloadTest, BodyEndingBeforeItsStatedLengthIsATransferError) {
  // Here the headers promise the full length, so the same cut at 3000 bytes counts as a broken
  // transfer and carries the interrupted prefix. The bytes that arrived stay for a resume.
  server_.script(json::array({{{"truncate_after", 3000}}}));
  EXPECT_EQ(run(), "Cannot download FFmpeg: FFmpeg download interrupted: dependency-download:network");
  EXPECT_EQ(read_file(part_), content_.substr(0, 3000));
}

TEST_F(DownloadTest, ResumeAfterACutStillCatchesAChangedByteOfThePartOnDisk) {
  server_.script(json::array({{{"truncate_after", 3000}}}));
  EXPECT_EQ(run(), "Cannot download FFmpeg: FFmpeg download interrupted: dependency-download:network");
  std::string part = read_file(part_);
  ASSERT_EQ(part, content_.substr(0, 3000));

  // One byte of what is already on disk changes; the resumed body is right.
  part[1234] = static_cast<char>(part[1234] ^ 0x01);
  write_file(part_, part);
  // The resumed bytes 3000 to 4999 are correct, so only a digest over the whole file, including
  // what was on disk before, can find the changed byte. The run then starts over by itself and
  // still ends in "ok".
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(read_file(part_), content_);
  json requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(range_of(requests[1]), "bytes=3000-");
  EXPECT_FALSE(range_of(requests[2])) << "the digest failed and the download started again from zero";

  // An unchanged part resumes to a file that passes at once.
  server_.script(json::array({{{"truncate_after", 3000}}}));
  // The part is complete after the last run, and a complete part sends no request. Without
  // removing it the scripted cut would never be used.
  std::filesystem::remove(part_);
  EXPECT_NE(run(), "ok");
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(read_file(part_), content_);
  requests = server_.requests();
  // Three requests from the first half, then the cut and its resume; a sixth would mean that the
  // intact part was thrown away.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(range_of(requests[4]), "bytes=3000-");
}

TEST_F(DownloadTest, StallsEndInTimeouts) {
  // The wait of 300 ms is far below the server's stall of 5 s, and the 2 s limit lies between
  // them, so a pass shows that the client gave up and did not wait for the server.
  wait_timeout_ = std::chrono::milliseconds(300);
  server_.script(json::array({{{"stall_after", 2000}, {"stall_seconds", 5}}}));
  auto start = Clock::now();
  EXPECT_EQ(run(), "Cannot download FFmpeg: FFmpeg download interrupted: dependency-download:timeout");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(read_file(part_), content_.substr(0, 2000));

  // A stall before the headers fails the mirror and is reported with its id; a stall inside the
  // body is reported as an interruption. The 2000 bytes from the first run survive both.
  server_.script(json::array({{{"stall_before_headers", 5}}}));
  start = Clock::now();
  EXPECT_EQ(run(), "Cannot download FFmpeg: cdn: dependency-download:timeout");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(read_file(part_), content_.substr(0, 2000));
}

// The one check of the real per-wait time-out: a body that stops for longer
// than 20 s ends after 20 s, not before.
TEST_F(DownloadTest, RealWaitTimeoutIsTwentySeconds) {
  EXPECT_EQ(dd::DownloadSettings{}.wait_timeout, std::chrono::seconds(20));
  // The server stalls for 30 s, so an end between 20 and 23 s can only come from the client's own
  // time-out.
  server_.script(json::array({{{"stall_after", 1000}, {"stall_seconds", 30}}}));
  const auto start = Clock::now();
  EXPECT_EQ(run(), "Cannot download FFmpeg: FFmpeg download interrupted: dependency-download:timeout");
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(20000));
  EXPECT_LT(elapsed, std::chrono::milliseconds(23000));
}

TEST_F(DownloadTest, PartPathThatIsADirectoryFailsBeforeAnyRequest) {
  std::filesystem::create_directory(part_);
  // The storage error comes back without a prefix and before any mirror is asked.
  EXPECT_EQ(run(), "dependency-download:storage");
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(DownloadTest, CompletePartFileWithTheRightDigestSendsNothing) {
  write_file(part_, content_);
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(server_.requests().size(), 0u);
  // No progress is reported either, so a caller cannot count on at least one event per successful
  // download.
  EXPECT_TRUE(events_.empty());
}

TEST_F(DownloadTest, DamagedOrOverlongPartFilesStartFromZero) {
  // The first part has the right size but wrong bytes; the second is 5001 bytes long, although its
  // first 5000 are right. Neither can be resumed, so both requests go out without a range.
  for (const std::string& part : {std::string(5000, 'x'), content_ + "!"}) {
    write_file(part_, part);
    EXPECT_EQ(run(), "ok");
    EXPECT_EQ(read_file(part_), content_);
    std::filesystem::remove(part_);
  }
  const json requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(range_of(requests[0]));
  EXPECT_FALSE(range_of(requests[1]));
}

TEST_F(DownloadTest, ResumedAttemptThatFailsTheDigestIsRetriedOnceFromZero) {
  // The wrong bytes cannot be noticed before the file is complete: the resume from 1000 succeeds,
  // the digest fails, and one request from zero repairs it.
  write_file(part_, std::string(1000, 'j'));
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(read_file(part_), content_);
  json requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(range_of(requests[0]), "bytes=1000-");
  EXPECT_FALSE(range_of(requests[1]));

  // The retry fails too: no third attempt, no part file.
  write_file(part_, std::string(1000, 'j'));
  // The empty object stands for an ordinary reply to the resume; the second entry damages the
  // retry from zero.
  server_.script(json::array({json::object(), {{"corrupt", true}}}));
  EXPECT_EQ(run(), "Cannot download FFmpeg: dependency-download:verify");
  // The part is removed because its bytes failed the digest and are of no use to a later resume.
  // That also makes the next run below a fresh one.
  EXPECT_FALSE(std::filesystem::exists(part_));
  requests = server_.requests();
  EXPECT_EQ(requests.size(), 4u);

  // A fresh attempt that fails the digest is not retried.
  server_.script(json::array({{{"corrupt", true}}}));
  EXPECT_EQ(run(), "Cannot download FFmpeg: dependency-download:verify");
  EXPECT_EQ(server_.requests().size(), 5u);
}

TEST_F(DownloadTest, PlaceholderDigestFailsClosed) {
  for (const std::string& digest : {std::string(), std::string(64, '0'), std::string("not-a-digest")}) {
    auto d = request();
    d.expected_sha256 = digest;
    // The bare code is returned, without the final prefix, and the server sees no request.
    EXPECT_EQ(dd::download_dependency(d).error(), "dependency-download:verify");
  }
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(DownloadTest, CancelWhileTheServerHoldsTheReply) {
  write_file(part_, content_.substr(0, 1000));
  server_.script(json::array({{{"stall_before_headers", 5}}}));
  // Written by the second thread and read only after join(), which is what makes a plain variable
  // enough here.
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    // Held by the server: the request has reached it.
    EXPECT_TRUE(test_support::eventually([&] { return server_.requests().size() == 1; }));
    // Taken before the flag is set, so the measured time covers the whole reaction to it.
    cancelled_at = Clock::now();
    cancel_ = true;
  });
  const std::string outcome = run();
  // Taken before join(), so that waiting for the thread does not count as time the download
  // needed.
  const auto ended_at = Clock::now();
  canceller.join();
  EXPECT_EQ(outcome, "dependency-download:cancelled");
  EXPECT_LT(ended_at - cancelled_at, std::chrono::milliseconds(300));
  EXPECT_EQ(read_file(part_), content_.substr(0, 1000));

  // The flag stays set until somebody clears it, and a run that finds it set ends at once.
  cancel_ = false;
  EXPECT_EQ(run(), "ok");
  const json requests = server_.requests();
  EXPECT_EQ(range_of(requests.back()), "bytes=1000-");
}

TEST_F(DownloadTest, CancelDuringTheBodyKeepsWhatArrived) {
  server_.script(json::array({{{"stall_after", 2500}, {"stall_seconds", 5}}}));
  std::thread canceller([&] {
    // The bytes before the stall have arrived.
    EXPECT_TRUE(test_support::eventually([&] {
      std::error_code ec;
      // On an error file_size returns the largest possible value, which would pass the comparison.
      // The check of ec keeps a part file that does not exist yet from counting as 2500 bytes.
      return std::filesystem::file_size(part_, ec) >= 2500 && !ec;
    }));
    cancel_ = true;
  });
  EXPECT_EQ(run(), "dependency-download:cancelled");
  canceller.join();
  EXPECT_EQ(read_file(part_), content_.substr(0, 2500));
  // A flag already set ends the next run before any request.
  EXPECT_EQ(run(), "dependency-download:cancelled");
  // Still one request, the one that was cancelled during its body.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(DownloadTest, RefusedConnectionIsANetworkFailureOfTheMirror) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The port stays zero, so bind() picks a free one and getsockname() reads back which. Closing
  // the socket then leaves a port where a connection is refused.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // nobody listens there now
  auto d = request();
  d.mirrors = {{"cdn", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x"}};
  EXPECT_EQ(dd::download_dependency(d).error(), "Cannot download FFmpeg: cdn: dependency-download:network");
}

TEST_F(DownloadTest, UntrustedCertificateIsRefused) {
  download_test::TempDir keys;
  const std::string cert = (keys.path() / "cert.pem").string();
  const std::string key = (keys.path() / "key.pem").string();
  os::SpawnOptions make;
  make.program = "/usr/bin/openssl";
  make.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-addext",
               "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout", key, "-out", cert};
  auto made = os::run_with_deadline(make, std::chrono::seconds(30));
  ASSERT_TRUE(made && made->status && made->status->success());
  download_test::DownloadServer tls({{cert, key}});
  tls.put(kPath, content_);
  auto d = request();
  d.mirrors = {{"cdn", tls.url(kPath)}};
  EXPECT_EQ(dd::download_dependency(d).error(), "Cannot download FFmpeg: cdn: dependency-download:network");
  // The handshake fails before any HTTP request is sent, so the server records none and no part
  // file is created.
  EXPECT_EQ(tls.requests().size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(part_));
}

TEST_F(DownloadTest, MirrorsAreTriedInOrder) {
  auto d = request();
  // The first mirror answers 404 for a file that was never put there, and the second one delivers.
  d.mirrors = {{"first", server_.url("runtime/missing.bin")}, {"second", server_.url(kPath)}};
  EXPECT_TRUE(dd::download_dependency(d));
  // The first call left a complete part file, but that does not help: with no mirror to try the
  // call fails, and there is no mirror error to put after the prefix.
  d.mirrors = {};
  EXPECT_EQ(dd::download_dependency(d).error(), "Cannot download FFmpeg: unknown error");
}

TEST(DownloadServerSettings, MirrorListFromTheSettings) {
  dd::DownloadSettings settings;
  // The public server, or the build's own package folder where a build made
  // here was configured with it.
  const auto folder = dd::build_package_folder();
  EXPECT_EQ(settings.server.base_url, folder ? "file://" + folder->string() : "https://download.plovarix.com");
  EXPECT_EQ(settings.server.mirror_id, "cdn");
  settings.server = {"http://127.0.0.1:8080", "loop"};
  // The base address and the relative path are joined with a single slash, and the configured id
  // is carried over to the mirror.
  const auto mirrors = settings.mirrors("runtime/ffmpeg/a.gz");
  ASSERT_EQ(mirrors.size(), 1u);
  EXPECT_EQ(mirrors[0].id, "loop");
  EXPECT_EQ(mirrors[0].url, "http://127.0.0.1:8080/runtime/ffmpeg/a.gz");
}

TEST(DependencyArtifacts, CompiledRowsAndAConfiguredOne) {
  const dd::DownloadSettings defaults;
  const auto ffmpeg = defaults.artifact(dd::ArtifactKind::Ffmpeg);
  EXPECT_EQ(ffmpeg.relative_path, "runtime/ffmpeg/ffmpeg-6.1.6-plovarix-r3-win32-x64.gz");
  EXPECT_EQ(ffmpeg.size, 14642939u);
  EXPECT_EQ(ffmpeg.user_agent, "PlovArix/3.4.0 ffmpeg-runtime-manager");
  EXPECT_EQ(ffmpeg.connect_timeout, std::chrono::seconds(12));
  const auto office = defaults.artifact(dd::ArtifactKind::LibreOffice);
  EXPECT_EQ(office.relative_path, "runtime/libreoffice/plovarix-lo-26.2.5.2-cjk.7-win-x64.zip");
  EXPECT_EQ(office.size, 216575264u);
  EXPECT_EQ(office.user_agent, "PlovArix/3.4.0 libreoffice-runtime-manager");
  EXPECT_EQ(office.connect_timeout, std::chrono::seconds(15));

  dd::DownloadSettings configured;
  // Setting one row replaces the compiled one for that kind only. LibreOffice still gets its
  // default, and the defaults themselves stay unchanged.
  configured.ffmpeg = {"x.gz", 5, "ab", "ua", std::chrono::milliseconds(1)};
  EXPECT_EQ(configured.artifact(dd::ArtifactKind::Ffmpeg).size, 5u);
  EXPECT_EQ(configured.artifact(dd::ArtifactKind::LibreOffice).size, 216575264u);
  EXPECT_EQ(dd::default_dependency_artifact(dd::ArtifactKind::Ffmpeg).size, 14642939u);
}

TEST(CancelFlags, CancelSetsAllThree) {
  // These functions return references to shared flags, so they can be assigned. Clearing them
  // first makes sure that a value left over from earlier cannot pass the test.
  dd::ffmpeg_download_cancelled() = false;
  dd::libreoffice_download_cancel() = false;
  dd::transcription_download_cancel() = false;
  dd::cancel_all_dependency_downloads();
  EXPECT_TRUE(dd::ffmpeg_download_cancelled());
  EXPECT_TRUE(dd::libreoffice_download_cancel());
  EXPECT_TRUE(dd::transcription_download_cancel());
}

}  // namespace
