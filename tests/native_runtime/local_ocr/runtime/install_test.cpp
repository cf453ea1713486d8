// The package install through the command, against the scripted download
// server on 127.0.0.1 serving the package the build made.
#include <chrono>
#include <future>
#include <thread>

#include "native_runtime/local_ocr/install/install.h"
#include "ocr_runtime_fixtures.h"
#include "support/eventually.h"
#include "support/fault_env.h"

namespace {

using namespace ocr_runtime_test;
using namespace std::chrono_literals;
using download_test::DownloadServer;

// Both sizes belong to one package, as does the version in kRecPath and the folder names below, so
// they have to change together. This total is also the downloadBytes of the status answer.
constexpr std::uint64_t kTotal = 21'407'098;
constexpr std::uint64_t kRecBytes = 16'529'870;
const std::string kRecPath = "/models/ocr/pp-ocrv5-mobile/onnx-20261106-r1/rec.onnx";

class OcrInstall : public ::testing::Test {
 protected:
  OcrInstall() {
    serve_package(server_);
    host_.set_server(server_.base_url());
  }

  // Goes through the same command entry as the other actions. When it fails, the answer's text is
  // the bare error code, which the tests compare.
  Answer install() { return call(*state_, host_, "main", {{"action", "install"}}); }

  fs::path root() const { return home_.product_data() / "local-ocr"; }
  // The installed package, the folder that collects .part files during a download, and the place
  // where an old package waits during a swap. They are neighbours under one root, so a swap is a
  // matter of renaming folders.
  fs::path model() const { return root() / "onnx-20261106-r1"; }
  fs::path staging() const { return root() / "staging-onnx-20261106-r1"; }
  fs::path previous() const { return root() / "previous-onnx-20261106-r1"; }

  // The requests the server saw for rec.onnx, with their Range header or "".
  std::vector<std::string> rec_ranges() {
    std::vector<std::string> ranges;
    for (const auto& request : server_.requests()) {
      if (request["path"] == kRecPath) ranges.push_back(request["headers"].value("range", ""));
    }
    return ranges;
  }

  void expect_installed() {
    // The list is exact: a leftover .part file fails it just as a missing file does.
    EXPECT_EQ(names_in(model()), (std::vector<std::string>{"LICENSE-Apache-2.0.txt", "det.onnx", "dictionary.json",
                                                           "manifest.json", "ready", "rec.onnx"}));
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(fs::exists(previous()));
    EXPECT_EQ(fs::file_size(model() / "rec.onnx"), kRecBytes);
    // The size alone would not show a resume that joined the pieces wrongly, so the bytes are
    // compared too.
    EXPECT_EQ(download_test::read_file(model() / "rec.onnx"), download_test::read_file(kPackage / "rec.onnx"));
  }

  // A rec.part of the first `size` bytes of the real file.
  void leave_partial_rec(std::size_t size) {
    fs::create_directories(staging());
    // The bytes have to be the real beginning of the file. With others the resumed file would fail
    // its digest and be fetched again, which is a different test.
    download_test::write_file(staging() / "rec.part", download_test::read_file(kPackage / "rec.onnx").substr(0, size));
  }

  // The order of these members matters: host_ and state_ are built from home_.env(), so home_ has
  // to be constructed before them and is destroyed after them.
  test_support::TempHome home_{"ocr-install"};
  DownloadServer server_;
  RecordingHost host_{home_.env()};
  std::shared_ptr<ocr::OcrState> state_ = make_state(home_.env());
};

TEST_F(OcrInstall, DownloadsTestsAndSwapsInThePackage) {
  const Answer answer = install();
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.json()["ready"], true);
  // The flag is cleared before the status goes out: a finished install is
  // not shown as one still running.
  EXPECT_EQ(answer.json()["installing"], false);
  expect_installed();

  const auto progress = host_.events_named("local-ocr-progress");
  ASSERT_GE(progress.size(), 5u);  // one per file in place, then testing and ready
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].target, std::optional<std::string>("main"));
    EXPECT_EQ(progress[i].payload["total"], kTotal);
    const std::uint64_t received = progress[i].payload["received"];
    // The count may stand still, as it does through testing and ready, but it must not fall from
    // one event to the next.
    EXPECT_GE(received, last);
    last = received;
    // The last two events are testing and ready; those before them belong to the download. Adding
    // 2 to i avoids subtracting from an unsigned size.
    if (i + 2 < progress.size()) {
      EXPECT_EQ(progress[i].payload["phase"], "download");
    }
  }
  // The third event from the end is the last of the download, and it has to reach the total before
  // testing starts.
  EXPECT_EQ(progress[progress.size() - 3].payload["received"], kTotal);
  EXPECT_EQ(progress[progress.size() - 2].payload, Json({{"phase", "testing"}, {"received", kTotal}, {"total", kTotal}}));
  EXPECT_EQ(progress.back().payload, Json({{"phase", "ready"}, {"received", kTotal}, {"total", kTotal}}));

  const auto changed = host_.events_named("local-ocr-changed");
  ASSERT_EQ(changed.size(), 1u);
  // Progress is sent to the main window, while this event names no target.
  EXPECT_EQ(changed[0].target, std::nullopt);
  EXPECT_EQ(changed[0].payload["ready"], true);
  EXPECT_EQ(changed[0].payload["installing"], false);
  EXPECT_EQ(changed[0].payload["progress"], progress.back().payload);
  // The answer's keys keep their order.
  EXPECT_TRUE(answer.text.starts_with(R"({"ready":true,"installing":false,"busy":false,"progress":{"phase":"ready",)"))
      << answer.text;
  EXPECT_TRUE(answer.text.ends_with(
      R"(,"version":"onnx-20261106-r1","downloadBytes":21407098,"engine":"pp-ocrv5-mobile","downloadable":true})"))
      << answer.text;
  EXPECT_FALSE(state_->installing.load());
}

// A program built here installs from the build's own package folder, over
// the same road: a partial file resumed, sizes and digests checked,
// progress to the main window, no server asked.
TEST_F(OcrInstall, TheBuildsOwnPackageFolderInstallsThePackage) {
  if (!platform::dependency_download::build_package_folder()) GTEST_SKIP() << "this build downloads from a server";
  // Replaces the scripted server that the fixture's constructor set.
  host_.set_server(platform::dependency_download::default_download_server().base_url);
  leave_partial_rec(1000);
  const Answer answer = install();
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.json()["ready"], true);
  EXPECT_EQ(answer.json()["downloadable"], true);
  expect_installed();
  // The fixture's server is still up, so an empty list shows that the files came from the folder.
  EXPECT_TRUE(server_.requests().empty());
  const auto progress = host_.events_named("local-ocr-progress");
  ASSERT_GE(progress.size(), 5u);
  for (const auto& event : progress) EXPECT_EQ(event.target, std::optional<std::string>("main"));
  EXPECT_EQ(progress.back().payload, Json({{"phase", "ready"}, {"received", kTotal}, {"total", kTotal}}));
}

TEST_F(OcrInstall, APartialFileIsResumedWithARange) {
  leave_partial_rec(1000);
  ASSERT_TRUE(install().ok);
  // Bytes 0 to 999 are on disk, so the request starts at offset 1000 and is open at the end.
  EXPECT_EQ(rec_ranges(), std::vector<std::string>{"bytes=1000-"});
  expect_installed();
}

TEST_F(OcrInstall, AWholeFileReplyToARangeStartsThePartialFileAgain) {
  leave_partial_rec(1000);
  // det.onnx and dictionary.json take the default; rec.onnx comes whole.
  server_.script(Json::array({Json::object(), {{"range", "ignore"}}}));
  ASSERT_TRUE(install().ok);
  // The one reply is enough: the old 1000 bytes are dropped and the whole body is written from the
  // start. Appending it would leave the file 1000 bytes too long.
  EXPECT_EQ(rec_ranges(), std::vector<std::string>{"bytes=1000-"});
  expect_installed();
}

TEST_F(OcrInstall, APartialFileLargerThanTheFileIsDeleted) {
  leave_partial_rec(kRecBytes);
  // One byte too many is the smallest excess. Such a file cannot be the start of the real one, so
  // the request goes out without a Range.
  download_test::write_file(staging() / "rec.part", download_test::read_file(staging() / "rec.part") + "x");
  ASSERT_EQ(fs::file_size(staging() / "rec.part"), kRecBytes + 1);
  ASSERT_TRUE(install().ok);
  EXPECT_EQ(rec_ranges(), std::vector<std::string>{""});
  expect_installed();
}

TEST_F(OcrInstall, ACompletePartialFileIsTakenOverWithoutARequest) {
  // All the bytes are there, and a range from offset 16,529,870 would name none of the file.
  leave_partial_rec(kRecBytes);
  ASSERT_TRUE(install().ok);
  EXPECT_TRUE(rec_ranges().empty());
  expect_installed();
}

TEST_F(OcrInstall, BadRepliesFailTheDownload) {
  struct Case {
    const char* what;
    Json reply;
  };
  // The surplus reply leaves out its content length, so the excess can be noticed only while
  // reading the body. The stall of 3 s is longer than the wait timeout of 1 s set below.
  const Case cases[] = {
      {"surplus bytes", {{"content_length", "omit"}, {"surplus", 100}}},
      {"a stall before the headers", {{"stall_before_headers", 3}}},
      {"a redirect", {{"status", 302}}},
      {"a missing file", {{"status", 404}}},
  };
  host_.set_wait_timeout(1s);
  for (const auto& c : cases) {
    // One scripted reply is enough for each round, because the first bad reply ends the install.
    server_.script(Json::array({c.reply}));
    EXPECT_EQ(install().text, "ocr:download") << c.what;
  }
  // One request each: the redirect was not followed.
  EXPECT_EQ(server_.requests().size(), std::size(cases));
  EXPECT_FALSE(fs::exists(model()));
}

TEST_F(OcrInstall, AResumedFileWithAWrongDigestIsFetchedOnceMoreFromEmpty) {
  leave_partial_rec(1000);
  // The second reply is the corrupt one and reaches rec.onnx. The file on disk might be at fault,
  // so the second request has no Range and starts from nothing.
  server_.script(Json::array({Json::object(), {{"corrupt", true}}}));
  ASSERT_TRUE(install().ok);
  EXPECT_EQ(rec_ranges(), (std::vector<std::string>{"bytes=1000-", ""}));
  expect_installed();

  // Clears away the package just installed, so that the check at the end can tell whether the bad
  // download was put in place.
  fs::remove_all(model());
  leave_partial_rec(1000);
  // Now the fetch from empty is corrupt as well. There is no third try, and the install ends with
  // the checksum error.
  server_.script(Json::array({Json::object(), {{"corrupt", true}}, {{"corrupt", true}}}));
  EXPECT_EQ(install().text, "ocr:checksum");
  EXPECT_FALSE(fs::exists(model()));
}

TEST_F(OcrInstall, CancelStopsTheBodyAndTheNextInstallResumes) {
  // rec.onnx in pieces of 256 KiB half a second apart: more than 30 s in all.
  server_.script(Json::array({Json::object(), {{"piece_size", 262144}, {"piece_delay", 0.5}}}));
  // install() blocks until it is done, so it runs on a thread of its own. A future from std::async
  // waits in its destructor, so an ASSERT that returns early does not leave the thread using a
  // destroyed fixture.
  auto running = std::async(std::launch::async, [&] { return install(); });
  // Waits for a whole piece on disk, which proves that the install is running. A cancel sent
  // before it starts would have no effect, as the next test shows.
  test_support::eventually(
      [&] { return fs::exists(staging() / "rec.part") && fs::file_size(staging() / "rec.part") >= 262144; }, 20s);
  ASSERT_TRUE(fs::exists(staging() / "rec.part"));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(call(*state_, host_, "main", {{"action", "cancel-install"}}).text, "null");
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  // Far less than the body would still need, so the install was stopped and did not simply run to
  // its end.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_EQ(running.get().text, "ocr:cancelled");
  // Read after the install has returned, when the file no longer grows. The resume below must
  // start at exactly this offset.
  const auto kept = fs::file_size(staging() / "rec.part");
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(host_.events_named("local-ocr-changed").size(), 1u) << "an install that ran is announced";
  // The last progress survives the failed install.
  const Json status = call(*state_, host_, "main", {{"action", "status"}}).json();
  EXPECT_EQ(status["ready"], false);
  EXPECT_EQ(status["progress"], host_.events_named("local-ocr-progress").back().payload);
  EXPECT_EQ(status["progress"]["phase"], "download");

  ASSERT_TRUE(install().ok);
  const auto ranges = rec_ranges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(kept) + "-");
  expect_installed();
}

TEST_F(OcrInstall, ACancelBeforeTheInstallDoesNotStopIt) {
  // The answer is null even with nothing to cancel, and the request is not remembered for the
  // install that follows.
  EXPECT_EQ(call(*state_, host_, "main", {{"action", "cancel-install"}}).text, "null");
  ASSERT_TRUE(install().ok);
}

TEST_F(OcrInstall, AFolderInThePlaceOfAPartialFile) {
  // A folder cannot be opened as the partial file. This shows up as a storage error before the
  // network is used.
  fs::create_directories(staging() / "det.part");
  EXPECT_EQ(install().text, "ocr:storage");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(OcrInstall, ALinkOnTheWayIsRefusedBeforeAnyRequest) {
  fs::create_directories(home_.outside() / "elsewhere");
  fs::create_directories(home_.product_data());
  // The target exists, so the install is refused because of the link and not because of a missing
  // folder. The target has to be empty afterwards: nothing was written through the link.
  fs::create_directory_symlink(home_.outside() / "elsewhere", root());
  EXPECT_EQ(install().text, "ocr:storage");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(fs::is_empty(home_.outside() / "elsewhere"));
}

TEST_F(OcrInstall, ASecondInstallSwapsThroughThePreviousFolder) {
  // The installs here run on a host of their own, built on an environment whose operations can be
  // made to fail on demand.
  test_support::FaultEnv faults(home_.env());
  RecordingHost host(faults);
  host.set_server(server_.base_url());
  ASSERT_TRUE(call(*state_, host, "main", {{"action", "install"}}).ok);
  // The package has no such file, so its presence tells the old folder from a newly installed one.
  write_text(model() / "marker", "old");

  // The second install fetches everything again; its last move fails and
  // the old folder comes back.
  faults.inject(test_support::FaultEnv::Op::RenameNoReplace, 2, test_support::FaultEnv::Fault::Io);
  EXPECT_EQ(call(*state_, host, "main", {{"action", "install"}}).text, "ocr:storage");
  EXPECT_TRUE(faults.fired());
  EXPECT_EQ(download_test::read_file(model() / "marker"), "old");
  EXPECT_FALSE(fs::exists(previous()));
  // One request for each install so far: a package already in place does not spare the download.
  EXPECT_EQ(rec_ranges().size(), 2u);

  faults.clear_faults();
  ASSERT_TRUE(call(*state_, host, "main", {{"action", "install"}}).ok);
  // The folder was replaced as a whole. Copying the new files over the old ones would have left
  // the marker.
  EXPECT_FALSE(fs::exists(model() / "marker"));
  expect_installed();
}

TEST_F(OcrInstall, AnInstallWhileAnotherRunsOrARecognitionRuns) {
  // The flags are set by hand, so no recognition or second install has to be kept running during
  // the checks.
  state_->busy.store(true);
  EXPECT_EQ(install().text, "ocr:busy");
  // A refused install must not leave its own flag set, or later calls would be answered as busy
  // too.
  EXPECT_FALSE(state_->installing.load());
  state_->busy.store(false);
  state_->installing.store(true);
  EXPECT_EQ(install().text, "ocr:busy");
  EXPECT_EQ(call(*state_, host_, "main", {{"action", "remove"}}).text, "ocr:busy");
  EXPECT_TRUE(server_.requests().empty());
}

TEST(OcrDownloadErrors, MapToTheInstallCodes) {
  namespace install = native_runtime::local_ocr::install;
  // Storage and cancelled keep their meaning; the other codes listed here, HTTP status included,
  // become one download error.
  EXPECT_EQ(install::map_ocr_download_error("dependency-download:storage"), "ocr:storage");
  EXPECT_EQ(install::map_ocr_download_error("dependency-download:cancelled"), "ocr:cancelled");
  for (const char* other : {"dependency-download:timeout", "dependency-download:network", "dependency-download:http:500",
                            "dependency-download:range", "dependency-download:size", "dependency-download:verify"}) {
    EXPECT_EQ(install::map_ocr_download_error(other), "ocr:download") << other;
  }
  // The path has no leading slash, unlike kRecPath, which is the path as the server sees it.
  EXPECT_EQ(install::ocr_download_path("det.onnx"), "models/ocr/pp-ocrv5-mobile/onnx-20261106-r1/det.onnx");
}

}  // namespace
