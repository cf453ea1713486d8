// The engine install against the scripted download server on 127.0.0.1:
// two full installs of the fixture engine (201,647,315 bytes, the stand-in
// as the engine under test), the swap and its failure, the resumable fetch
// of one file on small files, the folder guards, the engine test and the
// status record.
#include <chrono>
#include <cstdio>

#include "native_runtime/local_translation/process/server.h"
#include "native_runtime/local_translation/translation_fixtures.h"
#include "payload/write.h"
#include "support/fault_env.h"

namespace {

using namespace translation_fixtures;
using namespace std::chrono_literals;
using download_test::DownloadServer;
namespace dd = platform::dependency_download;

// Written out as a number instead of taken from the install code, so a change to the total there
// makes these tests fail.
constexpr std::uint64_t kTotal = 201'647'315;

std::string error_of(const base::Status& status) { return status ? std::string("<succeeded>") : status.error(); }

// Lists a folder's whole content as relative paths, with a slash after folders. Sorting is needed
// because directory iteration has no fixed order, and the tests compare the list as a whole.
std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string() + (entry.is_directory() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

class TranslationInstall : public ::testing::Test {
 protected:
  // Follows the order the install needs: take the install flag, clear the cancel flag, then
  // install. The link test below calls this six times on one state, so the flag has to be free
  // again after a failed install.
  base::Result<install::TranslationStatus> run_install(os::Env& env) {
    Installer installer(env, server_.base_url());
    auto tools = installer.tools();
    if (auto taken = install::take_install_flag(*state_); !taken) return base::fail(taken.error());
    // Cleared after the flag is taken, so a cancel left over from an earlier run doesn't end this
    // one.
    state_->install_cancel.store(false);
    auto result = install::install_translation_engine(*state_, tools, root(), payload::DownloadSource::Auto);
    // The installer and its event list live only as long as this call, so the events are copied
    // into the fixture for the test to read.
    events_ = installer.events.all();
    return result;
  }
  std::vector<Emitted> events_named(std::string_view name) const {
    std::vector<Emitted> out;
    for (const auto& each : events_) {
      if (each.name == name) out.push_back(each);
    }
    return out;
  }
  fs::path root() const { return home_.product_data() / "local-translation"; }
  fs::path installed() const { return root() / "4.0.33"; }

  // Compares the whole tree, so a leftover file fails the test just as a missing one does. The
  // models are hashed here, which the check for an installed engine doesn't do.
  void expect_installed_engine() {
    EXPECT_EQ(tree_of(installed()),
              (std::vector<std::string>{"config/", "config/records.json", "models/", "models/en_zh-Hans/",
                                        "models/en_zh-Hans/lex.50.50.enzh.s2t.bin",
                                        "models/en_zh-Hans/model.enzh.intgemm.alphas.bin",
                                        "models/en_zh-Hans/srcvocab.enzh.spm", "models/en_zh-Hans/trgvocab.enzh.spm",
                                        "models/zh-Hans_en/", "models/zh-Hans_en/lex.50.50.zhen.s2t.bin",
                                        "models/zh-Hans_en/model.zhen.intgemm.alphas.bin",
                                        "models/zh-Hans_en/vocab.zhen.spm", "mtranserver.exe", "ready"}));
    EXPECT_EQ(test_support::read_text(installed() / "config/records.json"), package().manifest);
    EXPECT_EQ(test_support::read_text(installed() / "ready"), package().executable_sha256);
    EXPECT_EQ(package().executable_sha256.size(), 64u);
    for (const auto& record : install::pinned_catalogue(package()).data) {
      EXPECT_EQ(*dd::sha256_file_hex(install::model_file_path(installed(), record)), record.decompressed_hash);
    }
    // The root may hold nothing but the version folder: the downloads, staging and previous
    // folders all have to be gone after a successful install.
    EXPECT_EQ(test_support::folder_names(root()), std::vector<std::string>{"4.0.33"})
        << "no downloads, staging or previous folder";
  }

  test_support::TempHome home_{"translation-install"};
  DownloadServer server_;
  // Built from the environment of home_, so home_ has to be declared before it.
  std::shared_ptr<TranslationState> state_ = make_state(home_.env());
  std::vector<Emitted> events_;
};

// Follows one first install from an empty root through its events: the counts, the order of
// phases, and the single change notice at the end.
TEST_F(TranslationInstall, DownloadsVerifiesTestsAndSwapsInTheEngine) {
  serve_engine(server_);
  const auto started = std::chrono::steady_clock::now();
  auto first = run_install(home_.env());
  const auto took = std::chrono::steady_clock::now() - started;
  std::printf("a full install took %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->ready);
  EXPECT_FALSE(first->installing);
  expect_installed_engine();

  const auto progress = events_named("local-translation-progress");
  // Collects the phases with repeats in a row folded into one, since the number of progress events
  // within a phase depends on how the data arrives.
  std::vector<std::string> phases;
  std::uint64_t last = 0;
  for (const auto& each : progress) {
    EXPECT_EQ(each.target, std::optional<std::string>("main"));
    EXPECT_EQ(each.payload["total"], kTotal);
    // The received count may stand still, as during a check, but must not fall, or the progress
    // shown would jump back.
    EXPECT_GE(each.payload["received"].get<std::uint64_t>(), last);
    last = each.payload["received"];
    const std::string phase = each.payload["phase"];
    // The source is named while files are fetched and checked, and is empty in the later phases,
    // which use no server.
    EXPECT_EQ(each.payload["source"], phase == "download" || phase == "verify" ? "cdn" : "") << phase;
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  }
  // Per file: downloads, and per model then its check.
  std::vector<std::string> expected{"download"};
  // Builds the list by hand: one entry for the executable and seven pairs make 15. The erase below
  // leaves 14, and the two closing phases bring it to 16.
  for (int i = 0; i < 7; ++i) {
    expected.push_back("download");
    expected.push_back("verify");
  }
  expected.erase(expected.begin() + 1);  // the executable's downloads run on into the first model's
  expected.push_back("testing");
  expected.push_back("ready");
  EXPECT_EQ(phases, expected);
  EXPECT_EQ(progress.back().payload, Json({{"phase", "ready"}, {"received", kTotal}, {"total", kTotal}, {"source", ""}}));
  const auto changed = events_named("local-translation-changed");
  ASSERT_EQ(changed.size(), 1u);
  // Progress goes to the "main" target, while the change notice has no target. It carries the full
  // status, including the last progress record.
  EXPECT_EQ(changed[0].target, std::nullopt);
  EXPECT_EQ(changed[0].payload["ready"], true);
  EXPECT_EQ(changed[0].payload["installing"], false);
  EXPECT_EQ(changed[0].payload["progress"], progress.back().payload);
  // Progress events plus the one change notice account for all events, so an event under another
  // name would fail here.
  EXPECT_EQ(events_.size(), progress.size() + 1);
}

TEST_F(TranslationInstall, AnInstallOverAnInstalledEngineMovesTheOldOneAsideThenAway) {
  serve_engine(server_);
  put_installed_engine(root());
  // Used here without faults, just to record the file operations as text, so the two renames of
  // the swap can be found by their exact lines.
  test_support::FaultEnv recorded(home_.env());
  auto second = run_install(recorded);
  ASSERT_TRUE(second) << second.error();
  expect_installed_engine();
  const auto accesses = recorded.accesses();
  // The renames don't replace an existing target, so the old engine has to be moved aside before
  // the staging folder can take its name. That the moved one is deleted afterwards was checked by
  // expect_installed_engine.
  EXPECT_NE(std::find(accesses.begin(), accesses.end(), "rename-no-replace 4.0.33 -> previous-4.0.33"), accesses.end());
  EXPECT_NE(std::find(accesses.begin(), accesses.end(), "rename-no-replace staging-4.0.33 -> 4.0.33"), accesses.end());
  EXPECT_EQ(events_named("local-translation-changed").size(), 1u);
  EXPECT_EQ(events_named("local-translation-progress").back().payload["received"], kTotal);
}

// The swap is two renames, and this fails the second one, the moment when no engine stands under
// the version's name. The old one must come back from its previous name and the staging folder
// must stay as it was.
TEST_F(TranslationInstall, AFailedSwapPutsTheOldEngineBack) {
  fs::create_directories(installed());
  test_support::write_text(installed() / "marker", "old");
  fs::create_directories(root() / "staging-4.0.33");
  test_support::write_text(root() / "staging-4.0.33/marker", "new");
  test_support::FaultEnv env(home_.env());
  // The fault is set when the second rename is announced, matched by its text, so the first rename
  // still succeeds and there is something to undo.
  env.on_call = [&env](test_support::FaultEnv::Op op, const std::string& line) {
    if (line == "rename-no-replace staging-4.0.33 -> 4.0.33") env.inject(op, 1, test_support::FaultEnv::Fault::Io);
  };
  EXPECT_EQ(error_of(install::swap_translation_engine(*state_, env, root())), "translation:storage");
  EXPECT_EQ(test_support::read_text(installed() / "marker"), "old");
  EXPECT_EQ(test_support::read_text(root() / "staging-4.0.33/marker"), "new");
  EXPECT_FALSE(fs::exists(root() / "previous-4.0.33"));

  // The first install renames the staging folder directly.
  fs::remove_all(installed());
  // Runs with the plain environment, as the callback above would fail this very rename again.
  ASSERT_TRUE(install::swap_translation_engine(*state_, home_.env(), root()));
  EXPECT_EQ(test_support::read_text(installed() / "marker"), "new");
  EXPECT_FALSE(fs::exists(root() / "previous-4.0.33"));
}

// Puts a link to an outside folder at each place the install creates or writes to. The install has
// to stop with a storage error, without a request to the server and without a file written through
// the link.
TEST_F(TranslationInstall, ALinkOnTheWayFailsTheStepThatMeetsIt) {
  const fs::path elsewhere = home_.outside() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path downloads = root() / "downloads-4.0.33";
  const fs::path staging = root() / "staging-4.0.33";
  // Finished downloads, so the steps after the downloads run without the network.
  auto put_downloads = [&] {
    link_or_copy(kEngine / "mtranserver.exe", downloads / "mtranserver.exe");
    for (const auto& entry : fs::directory_iterator(kEngine / "models")) {
      link_or_copy(entry.path(), downloads / entry.path().filename());
    }
  };
  struct Case {
    const char* what;
    // Lays out the folders up to the link. Each one starts from an empty product data folder, so
    // it has to create the parents of its link itself.
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"the product data folder",
       [&] {
         fs::create_directories(home_.data_home());
         // The product data folder itself is the link here, so just its parent is created as a
         // real folder. The next case goes one level deeper in the same way.
         fs::create_directory_symlink(elsewhere, home_.product_data());
       }},
      {"the root",
       [&] {
         fs::create_directories(home_.product_data());
         fs::create_directory_symlink(elsewhere, root());
       }},
      {"staging",
       [&] {
         fs::create_directories(root());
         fs::create_directory_symlink(elsewhere, staging);
       }},
      {"downloads",
       [&] {
         fs::create_directories(root());
         fs::create_directory_symlink(elsewhere, downloads);
       }},
      {"models",
       [&] {
         // Staging is a real folder and the downloads are complete, so the install gets as far as
         // writing the models before it meets the link. The config case does the same for the
         // manifest's folder.
         fs::create_directories(staging);
         put_downloads();
         fs::create_directory_symlink(elsewhere, staging / "models");
       }},
      {"config",
       [&] {
         fs::create_directories(staging);
         put_downloads();
         fs::create_directory_symlink(elsewhere, staging / "config");
       }},
  };
  for (const auto& c : cases) {
    // remove_all deletes a link without following it, so the outside folder is still there for the
    // next case.
    fs::remove_all(home_.product_data());
    c.arrange();
    auto result = run_install(home_.env());
    EXPECT_EQ(result ? std::string("<succeeded>") : result.error(), "translation:storage") << c.what;
    EXPECT_TRUE(server_.requests().empty()) << c.what;
    // Still empty after each case, which shows that nothing was created behind the link before the
    // error came.
    EXPECT_EQ(test_support::folder_names(elsewhere), std::vector<std::string>{}) << c.what;
  }
  fs::remove_all(home_.product_data());
  fs::create_directories(root());

  // At the swap: a link as the previous or the installed engine.
  for (const char* name : {"previous-4.0.33", "4.0.33"}) {
    // The first round leaves the staging folder in place, as checked below, so in the second round
    // this changes nothing.
    fs::create_directories(staging);
    fs::create_directory_symlink(elsewhere, root() / name);
    EXPECT_EQ(error_of(install::swap_translation_engine(*state_, home_.env(), root())), "translation:storage") << name;
    // The link must be neither replaced nor deleted: the swap refuses it and leaves it for whoever
    // put it there.
    EXPECT_TRUE(fs::is_symlink(root() / name)) << name;
    EXPECT_TRUE(fs::exists(staging)) << name;
    fs::remove(root() / name);
  }
}

// One small file fetched on its own, with its size and digest as arguments.
class TranslationFetch : public ::testing::Test {
 protected:
  // The file is served under the same relative path that the mirrors are asked for in fetch, and
  // the downloads folder has to exist before a partial file can be put there.
  TranslationFetch() {
    server_.put("files/model.bin.zst", content_);
    fs::create_directories(downloads());
  }
  // Takes the expected digest as an argument, so a test can ask for one that doesn't match. The
  // size is that of the test content.
  base::Status fetch(const std::string& digest) {
    auto client = dd::HttpClient::create({"", install::kConnectTimeout, ""});
    EXPECT_TRUE(client);
    auto tools = installer_.tools();
    // The fetch adds to received_ through this record, which is how expect_published can compare
    // the count afterwards.
    install::TranslationDownload download{installer_.downloads.mirrors("files/model.bin.zst"),
                                          destination(),
                                          digest,
                                          content_.size(),
                                          *client,
                                          received_,
                                          *state_,
                                          tools};
    return install::fetch_translation_file(download);
  }
  // Hashes the file the server holds, so the digest is right unless the server is scripted to send
  // something else.
  base::Status fetch() { return fetch(*dd::sha256_file_hex(server_.root() / "files/model.bin.zst")); }
  fs::path downloads() const { return home_.root() / "downloads"; }
  fs::path destination() const { return downloads() / "model.bin.zst"; }
  // The partial file drops the .zst ending for .part: model.bin.zst is collected in model.bin.part
  // and gets its final name once it is checked.
  fs::path partial() const { return downloads() / "model.bin.part"; }
  // The Range header of each request the server saw ("" without one).
  std::vector<std::string> ranges() {
    std::vector<std::string> out;
    for (const auto& request : server_.requests()) out.push_back(request["headers"].value("range", ""));
    return out;
  }
  // The count must equal the full size however the file came about, so bytes that were already on
  // disk count as received too.
  void expect_published() {
    EXPECT_EQ(test_support::read_text(destination()), content_);
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_EQ(received_, content_.size());
  }

  test_support::TempHome home_{"translation-fetch"};
  DownloadServer server_;
  // Needs the environment and the server's address at construction, so it is declared after both.
  Installer installer_{home_.env(), server_.base_url()};
  std::shared_ptr<TranslationState> state_ = make_state(home_.env());
  std::uint64_t received_ = 0;
  const std::string content_ = download_test::pattern_bytes(300'000, 7);
};

// A file under its final name with the right content is accepted as it is, and its whole size is
// reported in one step: first 0, then 300,000.
TEST_F(TranslationFetch, AFinishedFileIsTakenWithoutARequest) {
  test_support::write_text(destination(), content_);
  ASSERT_TRUE(fetch());
  expect_published();
  EXPECT_TRUE(server_.requests().empty());
  const auto progress = installer_.events.named("local-translation-progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].payload["received"], 0);
  EXPECT_EQ(progress[1].payload["received"], content_.size());
  EXPECT_EQ(progress[1].payload["phase"], "download");
  EXPECT_EQ(progress[1].payload["source"], "cdn");
}

// What is done with a partial file depends on its length. A shorter one is continued from its end,
// a longer one can't be a beginning of the file and is dropped, and one of full size is decided by
// its digest.
TEST_F(TranslationFetch, APartialFileIsResumedOrStartedAgainByItsSizeAndDigest) {
  struct Case {
    const char* what;
    std::string partial;
    std::vector<std::string> ranges;
  };
  // Worked out for 300,000 bytes: 100,000 on disk ask for bytes=100000-, and 300,001 start again
  // without a range. A full-size file with the right digest needs no request, and one of the
  // letter z alone fails the digest and is fetched whole.
  const Case cases[] = {
      {"a third", content_.substr(0, 100'000), {"bytes=100000-"}},
      {"longer than the file", content_ + "x", {""}},
      {"the whole file", content_, {}},
      {"the whole size with a wrong digest", std::string(content_.size(), 'z'), {""}},
  };
  for (const auto& c : cases) {
    fs::remove_all(downloads());
    fs::create_directories(downloads());
    // The fetch adds to the counter and doesn't set it, so it has to start at zero in each case
    // for expect_published to hold.
    received_ = 0;
    test_support::write_text(partial(), c.partial);
    // The server's request list grows over the cases. Its length before the fetch marks where this
    // case's own requests begin.
    const std::size_t before = server_.requests().size();
    ASSERT_TRUE(fetch()) << c.what;
    expect_published();
    const auto seen = ranges();
    EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end()), c.ranges)
        << c.what;
  }
}

// The server answers the range request with the whole file. Appending that to the 100,000 bytes on
// disk would give 400,000, so the partial file has to be overwritten from its start. Its content
// is all z, so any byte kept from it would show in the comparison.
TEST_F(TranslationFetch, AWholeBodyForARangeIsWrittenFromTheStart) {
  test_support::write_text(partial(), std::string(100'000, 'z'));
  server_.script(Json::array({{{"range", "ignore"}}}));
  ASSERT_TRUE(fetch());
  expect_published();
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=100000-"});
}

TEST_F(TranslationFetch, ABodyLongerThanTheFileIsRefusedBeforeItsSurplus) {
  // Without a length header the client can't see beforehand that 300,100 bytes will come, so the
  // limit has to be enforced while the body is read.
  server_.script(Json::array({{{"content_length", "omit"}, {"surplus", 100}}}));
  EXPECT_EQ(error_of(fetch()), "translation:download");
  // How much had been written when the surplus arrived is not fixed, so the test asks only that
  // the partial file is no longer than the real one and matches its beginning.
  const std::string kept = test_support::read_text(partial());
  EXPECT_LE(kept.size(), content_.size());
  EXPECT_EQ(kept, content_.substr(0, kept.size())) << "only the file's own bytes are written";
  EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(TranslationFetch, ADigestMismatchIsFetchedOnceMoreThenRefused) {
  // One entry for each of the two transfers, so the retry gets bad bytes as well.
  server_.script(Json::array({{{"corrupt", true}}, {{"corrupt", true}}}));
  EXPECT_EQ(error_of(fetch()), "translation:checksum");
  // The second request has no range either: after a digest mismatch none of the received bytes can
  // be relied on, so the retry starts from zero.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", ""})) << "two whole transfers";
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(destination()));
  // A wrong expected digest fails the same way; a cancel ends it at once.
  state_->install_cancel.store(true);
  EXPECT_EQ(error_of(fetch()), "translation:cancelled");
}

TEST(TranslationEngineTest, AnEngineThatAnswersLatinTextFailsAlthoughBothRequestsSucceeded) {
  test_support::TempHome home("translation-engine-test");
  put_installed_engine(home.root());
  const fs::path engine = home.root() / "4.0.33";
  std::atomic<bool> cancel{false};
  // Passing once without the two variables shows that the engine starts and answers properly here,
  // so the failure below comes from what the variables change.
  ASSERT_TRUE(install::test_translation_engine(home.env(), base::Runtime::global(), package(), engine, cancel));
  home.set("PLOVARIX_STANDIN_ECHO", "1");
  home.set("PLOVARIX_STANDIN_REQUESTS", (home.root() / "requests.jsonl").string());
  EXPECT_EQ(error_of(install::test_translation_engine(home.env(), base::Runtime::global(), package(), engine, cancel)),
            "translation:engine");
  const std::string requests = test_support::read_text(home.root() / "requests.jsonl");
  // One line per request: both were sent, so the engine is refused for the text of its answers and
  // not because a request went missing.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 2) << requests;
  EXPECT_NE(requests.find(R"("texts":["你好，世界。"])"), std::string::npos) << requests;
}

// The file must hold exactly a known language code. Anything else, a missing file included, falls
// back to zh-Hans without an error.
TEST(TranslationStatusRecord, ReadsTheTargetLanguageFileStrictly) {
  test_support::TempHome home("translation-status");
  auto state = make_state(home.env());
  const fs::path root = home.product_data() / "local-translation";
  fs::create_directories(root);
  struct Case {
    std::optional<std::string> file;
    const char* expected;
  };
  // The trailing newline in "en\n" is not trimmed, so it is no match and gives the default. "fr"
  // is well formed but not offered. Only the plain "en" case shows that the file is read at all.
  const Case cases[] = {{std::nullopt, "zh-Hans"}, {"en", "en"}, {"en\n", "zh-Hans"}, {"zh-Hans", "zh-Hans"}, {"fr", "zh-Hans"}};
  for (const auto& c : cases) {
    // Removing a file that isn't there is no error, so the first case needs no special treatment.
    fs::remove(root / "target-language");
    if (c.file) test_support::write_text(root / "target-language", *c.file);
    const auto status = install::translation_status(*state, home.env(), package(), root, dd::DownloadSettings{});
    EXPECT_EQ(status.target_language, c.expected) << c.file.value_or("<none>");
  }
  dd::DownloadSettings server;
  server.server.base_url = "http://127.0.0.1:9";
  // The language file still holds "fr" from the last case, so the zh-Hans in this text is the
  // fallback. The key order and the null progress are part of what is compared.
  EXPECT_EQ(payload::to_json(install::translation_status(*state, home.env(), package(), root, server)),
            R"({"ready":false,"installing":false,"progress":null,"targetLanguage":"zh-Hans","version":"4.0.33",)"
            R"("downloadBytes":201647315,"downloadable":true})");
}

// The page learns before any download whether the engine can come at all:
// the release's placeholder digests pin nothing, and a build's own package
// folder holds no engine; a server is asked only for pinned files.
TEST(TranslationStatus, TellsWhetherTheEngineCanBeDownloaded) {
  dd::DownloadSettings server;
  server.server.base_url = "http://127.0.0.1:9";
  // The same server setting is used with both packages, so the different answers come from the
  // package's digests alone.
  EXPECT_TRUE(install::translation_engine_downloadable(package(), server));
  const auto placeholders = install::make_translation_package(dd::default_translation_package_rows());
  EXPECT_FALSE(install::translation_engine_downloadable(*placeholders, server));
  // Runs just in a build that has its own package folder. Elsewhere the default settings may have
  // another source, and the test makes no claim about them.
  if (dd::build_package_folder()) {
    EXPECT_FALSE(install::translation_engine_downloadable(package(), dd::DownloadSettings{}));
  }
}

}  // namespace
