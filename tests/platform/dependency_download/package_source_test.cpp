// The build's own package folder as the download source of a program built
// here: file URLs below it answered as the download server answers, the
// same download road over them, nothing read outside it, and what the
// source can give known before a download starts.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "platform/dependency_download/artifacts.h"
#include "platform/dependency_download/digest.h"
#include "platform/dependency_download/download.h"
#include "platform/dependency_download/errors.h"
#include "platform/dependency_download/response_check.h"
#include "platform/dependency_download/waits.h"
#include "support/temp_home.h"

namespace {

namespace dd = platform::dependency_download;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file the build lays out: the text-recognition package's dictionary.
constexpr std::string_view kDictionary = "models/ocr/pp-ocrv5-mobile/onnx-20261106-r1/dictionary.json";
// SetUp checks the real file against this number. The last byte has the index 110787, which the
// range test below relies on.
constexpr std::uint64_t kDictionaryBytes = 110788;

// A file that cannot be opened gives an empty string, not an error, so callers compare the content
// or its size.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Also holds refusals such as 404 or 416: these are replies with a status. Only a failed exchange
// makes fetch() return an error.
struct Fetched {
  dd::HttpReply reply;
  std::string body;
};

// The whole exchange through the download waits, as the installs run it.
base::Result<Fetched> fetch(const dd::HttpClient& client, const std::string& url,
                            std::optional<std::uint64_t> from = std::nullopt) {
  // Never set here; the wait functions require a flag to watch.
  std::atomic<bool> cancel{false};
  auto transfer = client.send_get(url, from);
  if (!transfer) return base::fail(transfer.error());
  auto reply = dd::await_dependency_response(cancel, **transfer, 5s);
  if (!reply) return base::fail(reply.error());
  Fetched out{*reply, {}};
  while (true) {
    auto piece = dd::await_dependency_chunk(cancel, **transfer, 5s);
    if (!piece) return base::fail(piece.error());
    // Two levels are checked: the outer one is a failed read, the inner one being empty marks the
    // normal end of the body.
    if (!*piece) return out;
    out.body.append(reinterpret_cast<const char*>((*piece)->data()), (*piece)->size());
  }
}

class BuildPackages : public ::testing::Test {
 protected:
  // Skipping or failing an assertion in SetUp keeps the test body from running, so the tests may
  // use folder_ and content_ without checking them again.
  void SetUp() override {
    folder_ = dd::build_package_folder();
    if (!folder_) GTEST_SKIP() << "this build downloads from a server";
    content_ = read_all(*folder_ / kDictionary);
    ASSERT_EQ(content_.size(), kDictionaryBytes) << "the build lays out the text-recognition package";
  }

  // Built from the configured base, not from folder_, so the tests go through the same address a
  // real download would use.
  std::string url(std::string_view relative) const {
    return dd::default_download_server().base_url + "/" + std::string(relative);
  }

  std::optional<fs::path> folder_;
  std::string content_;
  dd::HttpClient client_ = dd::HttpClient::create({"", 5s, ""}).value();
};

TEST_F(BuildPackages, TheConfiguredBaseIsTheFolderAsAFileUrl) {
  EXPECT_EQ(dd::default_download_server().base_url, "file://" + folder_->string());
  EXPECT_EQ(dd::DownloadSettings{}.mirrors(kDictionary).front().url, url(kDictionary));
}

TEST_F(BuildPackages, AFileIsAnsweredAsTheDownloadServerWould) {
  // Without an offset the reply is a 200 with its length stated, and the response check returns 0,
  // the place where the body belongs in the part file.
  auto whole = fetch(client_, url(kDictionary));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->reply.status, 200);
  EXPECT_EQ(whole->reply.content_length, kDictionaryBytes);
  EXPECT_EQ(dd::check_download_response(whole->reply, 0, kDictionaryBytes), 0u);
  EXPECT_EQ(whole->body, content_);

  // A resume: 206 from the offset, its range checked as a server's.
  auto rest = fetch(client_, url(kDictionary), 1000);
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_EQ(rest->reply.status, 206);
  // Has to be an assertion that stops the test, because the next line reads through the pointer.
  ASSERT_NE(rest->reply.header("content-range"), nullptr);
  EXPECT_EQ(*rest->reply.header("content-range"), "bytes 1000-110787/110788");
  EXPECT_EQ(dd::check_download_response(rest->reply, 1000, kDictionaryBytes), 1000u);
  EXPECT_EQ(rest->body, content_.substr(1000));

  // An offset equal to the size is already past the last byte, 110787, so the answer is 416 and
  // not an empty 206.
  auto past = fetch(client_, url(kDictionary), kDictionaryBytes);
  ASSERT_TRUE(past) << past.error();
  EXPECT_EQ(past->reply.status, 416);
  EXPECT_EQ(dd::check_download_response(past->reply, kDictionaryBytes, kDictionaryBytes).error(),
            std::string(dd::kHttpPrefix) + "416");

  auto missing = fetch(client_, url("models/ocr/none.onnx"));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->reply.status, 404);
  EXPECT_TRUE(missing->body.empty());
  // A folder is answered like a missing file, not with a listing.
  auto folder = fetch(client_, url("models/ocr"));
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->reply.status, 404);
}

TEST_F(BuildPackages, NoFileOutsideTheFolderIsRead) {
  const std::string base = dd::default_download_server().base_url;
  // Several forms are refused by their spelling, whatever they lead to: "/models/../models/x"
  // would stay inside the folder. The address with "extra" begins with the same text as the base
  // but names a neighbouring folder, so comparing the beginning is not enough.
  for (const std::string& outside :
       {std::string("file:///etc/hostname"), base + "/../../../../../../etc/hostname", base + "/models/../models/x",
        base + "/models/%2e%2e/x", base + "/models//ocr", base + "/./models", base + "/models?x", base + "/",
        base + "extra/models", base}) {
    EXPECT_FALSE(client_.send_get(outside, std::nullopt)) << outside;
    EXPECT_EQ(dd::build_package_file(outside), std::nullopt) << outside;
  }
  // The URL is one that a GET can read, so the refusal is due to the method alone.
  EXPECT_FALSE(client_.send({"POST", url(kDictionary), {}, nullptr, "x", std::nullopt})) << "only GET reads a file";
}

TEST_F(BuildPackages, ALinkBelowTheFolderIsNotFollowed) {
  // The folder is the build's; a link planted in it (here a temporary one)
  // leads nowhere outside.
  const fs::path planted = *folder_ / "models" / ("link-" + std::to_string(::getpid()));
  // The process id in the name keeps test runs at the same time from getting in each other's way.
  fs::create_symlink("/etc/hostname", planted);
  auto fetched = fetch(client_, url("models/" + planted.filename().string()));
  // Removed before the first assertion, since a failed one would leave the test early and the link
  // would stay in the build's folder.
  fs::remove(planted);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_NE(fetched->reply.status, 200);
  EXPECT_TRUE(fetched->body.empty());
}

TEST_F(BuildPackages, TheDownloadRoadResumesAndChecksTheDigest) {
  test_support::TempDir dir{"build-packages"};
  const fs::path part = dir.path() / "dictionary.part";
  { std::ofstream(part, std::ios::binary) << content_.substr(0, 1000); }
  std::atomic<bool> cancel{false};
  std::vector<std::uint64_t> progress;
  dd::DependencyDownload download;
  download.mirrors = dd::DownloadSettings{}.mirrors(kDictionary);
  download.part_path = part;
  download.expected_size = kDictionaryBytes;
  download.expected_sha256 = dd::sha256_file_hex(*folder_ / kDictionary).value();
  download.cancel = &cancel;
  download.client = &client_;
  // Keeps only the byte counts; the last one has to be the full size, including the 1000 bytes
  // that were there at the start.
  download.progress = [&](std::uint64_t done, std::uint64_t, std::string_view) { progress.push_back(done); };
  ASSERT_TRUE(dd::download_dependency(download));
  EXPECT_EQ(read_all(part), content_);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), kDictionaryBytes);

  // A file that is not the pinned one fails its check.
  fs::remove(part);
  // The digest is well formed with its 64 hex digits, so the download really runs and fails on the
  // comparison. The part file is then removed, as it is after a failure with a server.
  download.expected_sha256 = std::string(63, 'a') + "b";
  EXPECT_FALSE(dd::download_dependency(download));
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(BuildPackages, TheFolderHoldsOnlyWhatTheBuildLaidOut) {
  const dd::DownloadSettings local;
  const std::string digest = dd::sha256_file_hex(*folder_ / kDictionary).value();
  // Path, size and digest all have to fit. One byte more in the size is enough for a no, and so is
  // a path with dots in it.
  EXPECT_TRUE(local.holds(kDictionary, kDictionaryBytes, digest));
  EXPECT_FALSE(local.holds(kDictionary, kDictionaryBytes + 1, digest));
  EXPECT_FALSE(local.holds("models/modnet.onnx", 25888640, digest));
  EXPECT_FALSE(local.holds("models/../models/ocr", 0, digest));
}

TEST(DownloadSettingsHolds, AServerGivesEveryPinnedFileAndNothingUnpinned) {
  dd::DownloadSettings server;
  server.server.base_url = "http://127.0.0.1:9";
  const std::string pinned(64, 'c');
  // With a server as the source there is no folder to look into, so the answer depends on the
  // digest. 64 lower-case hex digits are accepted; the same digest in capitals is not.
  EXPECT_TRUE(server.holds("models/modnet.onnx", 25888640, pinned));
  EXPECT_FALSE(server.holds("models/modnet.onnx", 25888640, ""));
  EXPECT_FALSE(server.holds("models/modnet.onnx", 25888640, std::string(64, '0')));
  EXPECT_FALSE(server.holds("models/modnet.onnx", 25888640, std::string(64, 'C')));
}

}  // namespace
