// The `local_translation` command over its state, with a host that records
// what it asks of the application: the engine installed once by the real
// install road and linked into each test's home, the stand-in as the server,
// and a capture session the test opens and ends.
#include <chrono>
#include <future>
#include <thread>

#include "native_runtime/local_translation/mod.h"
#include "native_runtime/local_translation/process/server.h"
#include "native_runtime/local_translation/translation_fixtures.h"
#include "payload/read.h"
#include "support/eventually.h"

namespace {

using namespace translation_fixtures;
using namespace std::chrono_literals;
namespace lt = native_runtime::local_translation;

// Stands in for the application behind the command. Emitted events go into `events`, and capture
// sessions are judged against a single id that the test sets. `mutex_` guards that id because some
// tests change it while a translation runs on another thread.
class RecordingHost final : public lt::TranslationHost {
 public:
  explicit RecordingHost(os::Env& env) : env_(env) { downloads_.proxy = ""; }

  os::Env& env() override { return env_; }
  base::Runtime& runtime() override { return base::Runtime::global(); }
  const platform::dependency_download::DownloadSettings& downloads() override { return downloads_; }
  const platform::dependency_download::TranslationPackageRows& package_rows() override { return rows(); }
  base::Status verify_capture_session(const Json& probe) override {
    std::lock_guard lock(mutex_);
    // The order matters: with no open capture the probe is not read at all, and a missing
    // `session` becomes null, which fails the type check before `get` runs. With 41 open, 42, null
    // and an absent field are all refused as expired.
    if (capture && probe.value("session", Json()).is_number_unsigned() && probe["session"].get<std::uint64_t>() == *capture) {
      return base::ok();
    }
    return base::fail("screenshot:expired");
  }
  void emit_to(std::string_view label, std::string_view event, const std::string& payload) override {
    events.record(std::string(label), event, payload);
  }
  void emit_all(std::string_view event, const std::string& payload) override {
    // The empty target marks a broadcast, so a test can tell an event sent to all windows from one
    // sent to a single label.
    events.record(std::nullopt, event, payload);
  }

  // Takes no lock, and `downloads()` hands out a reference to the same settings. Call it before a
  // command starts on another thread.
  void set_server(const std::string& base_url) { downloads_.server.base_url = base_url; }
  void set_capture(std::optional<std::uint64_t> session) {
    std::lock_guard lock(mutex_);
    capture = session;
  }

  EventLog events;

 private:
  os::Env& env_;
  platform::dependency_download::DownloadSettings downloads_;
  std::mutex mutex_;
  // Empty means that no capture is open, and then each session check fails. Read and written under
  // `mutex_`.
  std::optional<std::uint64_t> capture;
};

// One outcome of the command: the JSON text when `ok`, otherwise the error code in the same field.
struct Answer {
  bool ok = false;
  std::string text;
  // A failure yields null rather than throwing on text that is not JSON, so indexing the result
  // gives null and the comparison fails in the normal way.
  Json json() const { return ok ? Json::parse(text) : Json(); }
  // A success is wrapped, so it cannot equal an expected error code, and the failure message shows
  // what the command answered.
  std::string error() const { return ok ? "<succeeded: " + text + ">" : text; }
};

// The session the fixture opens. Tests use `kSession + 1`, that is 42, as a session that is not
// open.
constexpr std::uint64_t kSession = 41;

class LocalTranslation : public ::testing::Test {
 protected:
  LocalTranslation() {
    host_.set_capture(kSession);
    home_.set("PLOVARIX_STANDIN_REQUESTS", requests_log_.string());
  }
  // The server is dropped here, under its lock and while the home still exists. `state_` is
  // shared, so releasing the fixture's pointer alone would not end the server if another owner
  // were left.
  ~LocalTranslation() override {
    std::lock_guard lock(state_->server_lock);
    state_->server.reset();
  }

  // Goes through the same two steps as a real request: reading the JSON into the record, then
  // running the command. A reading error gets a prefix, so a test that expects a bare
  // `translation:` code also proves that the record was accepted.
  Answer call(std::string_view window, Json request) {
    auto read = payload::from_value<payload::TranslationRequest>(request);
    if (!read) return {false, "invalid request: " + read.error()};
    auto answer = lt::local_translation(*state_, host_, window, *read);
    if (!answer) return {false, answer.error()};
    return {true, answer->json};
  }
  // Speaks as the capture window with the open session. The request id matters where a test
  // cancels or repeats a request, since running and cancelled requests are kept under the window
  // and the id together.
  Answer translate(const Json& texts, const std::string& target = "zh-Hans", const std::string& id = "r1") {
    return call("screenshot-capture",
                {{"action", "translate"}, {"requestId", id}, {"session", kSession}, {"target", target}, {"texts", texts}});
  }
  // The bodies the stand-in received.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::istringstream lines(test_support::read_text(requests_log_));
    // The log holds one JSON document per line in order of arrival, so `back()` is the latest
    // batch and the size is the number of batches sent.
    for (std::string line; std::getline(lines, line);) out.push_back(Json::parse(line));
    return out;
  }
  // Returns 0 when no server is held. It waits for the server lock, which a running translation
  // keeps, so a test that needs the process id during a batch uses `stand_in_pids` instead.
  int server_pid() {
    std::lock_guard lock(state_->server_lock);
    return state_->server ? state_->server->child.pid() : 0;
  }
  fs::path root() const { return home_.product_data() / "local-translation"; }
  void install_engine() { put_installed_engine(root()); }
  // The servers running from this home's engine, seen through /proc.
  std::vector<int> stand_in_pids() const {
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      // Entries of /proc that are not processes have other characters in their names. Skipping
      // them also keeps `std::stoi` below from throwing.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code error;
      // Processes may vanish during the walk or refuse to show their link. The error code turns
      // both into a plain mismatch instead of an exception.
      if (fs::read_symlink(entry.path() / "exe", error) == root() / "4.0.33/mtranserver.exe" && !error) {
        pids.push_back(std::stoi(name));
      }
    }
    return pids;
  }

  // Declaration order matters here: the host keeps a reference to the home's environment, and the
  // state is made from it too, so the home is built first and destroyed last.
  test_support::TempHome home_{"local-translation"};
  RecordingHost host_{home_.env()};
  std::shared_ptr<TranslationState> state_ = make_state(home_.env());
  fs::path requests_log_ = home_.root() / "requests.jsonl";
};

bool alive(int pid) {
  // Signal 0 delivers nothing and only checks that the process exists. Zero and negative ids are
  // refused first, because `kill` takes them for process groups and could report success;
  // `server_pid()` gives 0 when there is no server.
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  const std::string stat = test_support::read_text(fs::path("/proc") / std::to_string(pid) / "stat");
  // The name in parentheses may itself contain a closing one, so the last is searched for. In `17
  // (a) b) Z` it stands at index 8, and the state letter two places on, at index 10. A zombie
  // still answers signal 0 but counts as ended here.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST_F(LocalTranslation, StatusAndTargetLanguage) {
  host_.set_server("http://127.0.0.1:9");  // a server, which is taken to hold the pinned files
  const Answer status = call("main", {{"action", "status"}});
  ASSERT_TRUE(status.ok) << status.text;
  // The whole object is compared, so a field added to, dropped from or renamed in the status fails
  // here as well.
  EXPECT_EQ(status.json(), Json({{"ready", false},
                                 {"installing", false},
                                 {"progress", nullptr},
                                 {"targetLanguage", "zh-Hans"},
                                 {"version", "4.0.33"},
                                 {"downloadBytes", 201647315},
                                 {"downloadable", true}}));
  const Answer english = call("main", {{"action", "target"}, {"target", "en"}});
  ASSERT_TRUE(english.ok) << english.text;
  EXPECT_EQ(english.json()["targetLanguage"], "en");
  EXPECT_EQ(test_support::read_text(root() / "target-language"), "en");
  EXPECT_EQ(test_support::folder_names(root()), std::vector<std::string>{"target-language"}) << "no temporary left";
  // The capture window may choose the language too, provided it names the open session.
  EXPECT_EQ(call("screenshot-capture", {{"action", "target"}, {"target", "zh-Hans"}, {"session", kSession}}).json()["targetLanguage"],
            "zh-Hans");
  // An unsupported language, a wrong letter case and a missing value are refused alike. The file
  // read afterwards still holds the last accepted choice, so a refusal writes nothing.
  for (const Json& target : {Json("fr"), Json("EN"), Json(nullptr)}) {
    EXPECT_EQ(call("main", {{"action", "target"}, {"target", target}}).error(), "translation:invalid-input") << target;
  }
  EXPECT_EQ(test_support::read_text(root() / "target-language"), "zh-Hans");
  EXPECT_TRUE(host_.events.all().empty()) << "choosing the language announces nothing";
}

// Pins down which window may ask for what, and which check answers first when several would
// refuse.
TEST_F(LocalTranslation, CallersAndActions) {
  struct Case {
    const char* window;
    Json request;
    const char* error;
  };
  // For the capture window the session is checked before the action: `zap` without a session is
  // `screenshot:expired`, while `install` with the open session gets as far as
  // `translation:forbidden`. Action names are case-sensitive, as `Status` shows.
  const Case cases[] = {
      {"main", {{"action", "translate"}, {"requestId", "a"}, {"target", "en"}, {"texts", {"x"}}}, "translation:forbidden"},
      {"screenshot-capture", {{"action", "install"}, {"session", kSession}}, "translation:forbidden"},
      {"screenshot-capture", {{"action", "remove"}, {"session", kSession}}, "translation:forbidden"},
      {"screenshot-capture", {{"action", "cancel-install"}, {"session", kSession}}, "translation:forbidden"},
      {"main", {{"action", "zap"}}, "translation:forbidden"},
      {"main", {{"action", "Status"}}, "translation:forbidden"},
      {"launcher", {{"action", "status"}}, "translation:forbidden"},
      {"screenshot-capture", {{"action", "zap"}}, "screenshot:expired"},
      {"screenshot-capture", {{"action", "status"}, {"session", kSession + 1}}, "screenshot:expired"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.window, c.request).error(), c.error) << c.window << " " << c.request;
  EXPECT_TRUE(call("screenshot-capture", {{"action", "status"}, {"session", kSession}}).ok);
  // Cancelling with no install running is no error: the answer is null and the flag is raised all
  // the same.
  EXPECT_EQ(call("main", {{"action", "cancel-install"}}).text, "null");
  EXPECT_TRUE(state_->install_cancel.load());
}

TEST_F(LocalTranslation, TheRequestRecord) {
  using payload::TranslationRequest;
  // The record can also be given as an array, its values taken by position: action, request id,
  // session, target, texts, source. All six must be there, so the array of five below is refused
  // even though an object may leave the source out.
  const Json six = Json::array({"translate", "a", 3, "en", Json::array({"x"}), "accelerated"});
  auto read = payload::from_value<TranslationRequest>(six);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->request_id, "a");
  EXPECT_EQ(read->session, std::optional<std::uint64_t>(3));
  EXPECT_EQ(read->texts, std::optional<std::vector<std::string>>({"x"}));
  EXPECT_EQ(read->source, std::optional(payload::DownloadSource::Accelerated));
  const Json five = Json::array({"translate", "a", 3, "en", Json::array({"x"})});
  EXPECT_EQ(payload::from_value<TranslationRequest>(five).error(),
            "invalid length 5, expected struct Request with 6 elements");
  EXPECT_EQ(payload::from_value<TranslationRequest>(Json{{"action", "status"}, {"zzz", 1}}).error(),
            "unknown field `zzz`, expected one of `action`, `requestId`, `session`, `target`, `texts`, `source`");
  // Null is not treated alike for all fields. A null request id is refused, while a null source
  // below reads as absent. Leaving the request id out is allowed and gives an empty string.
  EXPECT_FALSE(payload::from_value<TranslationRequest>(Json{{"action", "status"}, {"requestId", nullptr}}));
  EXPECT_FALSE(payload::from_value<TranslationRequest>(Json{{"action", "status"}, {"session", -1}}));
  EXPECT_FALSE(payload::from_value<TranslationRequest>(Json{{"requestId", "a"}}));
  auto absent = payload::from_value<TranslationRequest>(Json{{"action", "status"}, {"source", nullptr}});
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->request_id, "");
  EXPECT_EQ(absent->source, std::nullopt);
}

TEST_F(LocalTranslation, TranslatesOnlyWhatIsNotInTheTargetLanguage) {
  install_engine();
  const Answer translated = translate({"Hello, world.", "你好"});
  ASSERT_TRUE(translated.ok) << translated.text;
  // The raw text is compared, which also fixes the order of the keys and the unescaped UTF-8.
  // Results keep the places of the input: the first text was translated, the second was already
  // Chinese and came back as it was.
  EXPECT_EQ(translated.text, R"({"session":41,"results":["你好，世界。","你好"]})");
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Json({{"from", "en"}, {"to", "zh-Hans"}, {"texts", {"Hello, world."}}, {"html", false}}));

  // Nothing to send: the texts come back, the server runs all the same.
  {
    // Dropping the first server means that the live process seen below must have been started by
    // the second call.
    std::lock_guard lock(state_->server_lock);
    state_->server.reset();
  }
  const Answer unchanged = translate({"早上好", "你好"});
  ASSERT_TRUE(unchanged.ok) << unchanged.text;
  EXPECT_EQ(unchanged.json()["results"], Json({"早上好", "你好"}));
  EXPECT_EQ(requests().size(), 1u) << "no batch";
  EXPECT_TRUE(alive(server_pid()));
  const Answer english = translate({"你好，世界。"}, "en");
  EXPECT_EQ(english.json()["results"], Json({"Hello, world."}));
  // The request names no source language. It follows from the target: `zh-Hans` for texts going
  // into English, `en` the other way round.
  EXPECT_EQ(requests().back()["from"], "zh-Hans");
  EXPECT_TRUE(state_->active_requests.empty());
}

// Probes each limit at its last accepted value and one past it: 512 texts, 8000 bytes in a text,
// 64000 bytes together and 80 bytes of request id.
TEST_F(LocalTranslation, InputLimits) {
  install_engine();
  const std::string long_text(8000, 'a');
  auto texts_of = [](std::size_t count, const std::string& text) { return Json(std::vector<std::string>(count, text)); };
  // English text into English: the checks pass and nothing needs the server.
  struct Case {
    const char* what;
    Json texts;
    std::string id;
    bool passes;
  };
  const Case cases[] = {
      {"512 texts", texts_of(512, "a"), "r", true},
      {"513 texts", texts_of(513, "a"), "r", false},
      {"no text", Json::array(), "r", false},
      {"8000 bytes", texts_of(1, long_text), "r", true},
      {"8001 bytes", texts_of(1, long_text + "a"), "r", false},
      {"64000 bytes in all", texts_of(8, long_text), "r", true},
      {"64001 bytes in all", [&] {
         Json t = texts_of(8, long_text);
         t.push_back("a");
         return t;
       }(),
       "r", false},
      {"white space only", Json({"ok", " \t\u3000\u3000"}), "r", false},
      {"an id of 80 bytes", texts_of(1, "a"), std::string(80, 'i'), true},
      {"an id of 81 bytes", texts_of(1, "a"), std::string(81, 'i'), false},
      {"an empty id", texts_of(1, "a"), "", false},
  };
  for (const auto& c : cases) {
    const Answer answer = translate(c.texts, "en", c.id);
    EXPECT_EQ(answer.ok, c.passes) << c.what << ": " << answer.text;
    if (!c.passes) EXPECT_EQ(answer.text, "translation:invalid-input") << c.what;
    if (c.passes) EXPECT_EQ(answer.json()["results"], c.texts) << c.what;
  }
  EXPECT_EQ(call("screenshot-capture", {{"action", "translate"}, {"requestId", "r"}, {"session", kSession}, {"texts", {"a"}}}).error(),
            "translation:invalid-input");
  EXPECT_EQ(translate({"a"}, "fr").error(), "translation:invalid-input");
  // Holds for the accepted cases as well as the refused ones, since English text asked for in
  // English is never sent.
  EXPECT_TRUE(requests().empty());
}

TEST_F(LocalTranslation, NotInstalledOrInstalling) {
  EXPECT_EQ(translate({"Hello, world."}).error(), "translation:not-installed");
  install_engine();
  // Only the flag is set; no install runs. With the engine in place, a translation is told that
  // nothing is installed, whereas a second install or a removal is told to wait its turn.
  state_->installing.store(true);
  EXPECT_EQ(translate({"Hello, world."}).error(), "translation:not-installed");
  EXPECT_EQ(call("main", {{"action", "install"}}).error(), "translation:busy");
  EXPECT_EQ(call("main", {{"action", "remove"}}).error(), "translation:busy");
  state_->installing.store(false);
  EXPECT_TRUE(translate({"Hello, world."}).ok);
}

// A cancel may arrive before its translation. It is then remembered with its time under the window
// and id, and the translation that comes with that key is refused once.
TEST_F(LocalTranslation, EarlyCancels) {
  install_engine();
  std::uint64_t now = 1'000'000;
  // The clock reads the local variable by reference, so each `now +=` below moves time for the
  // state at once, without any real waiting.
  state_->cancel_clock = [&now] { return now; };
  auto cancel = [this](const std::string& id) {
    return call("screenshot-capture", {{"action", "cancel"}, {"requestId", id}, {"session", kSession}});
  };
  EXPECT_EQ(cancel("x").text, "null");
  // One millisecond short of the limit the cancel still counts. The second case waits the full
  // 60,000 and the cancel has lapsed, so the boundary itself is outside.
  now += 59'999;
  EXPECT_EQ(translate({"Hello, world."}, "zh-Hans", "x").error(), "translation:cancelled");
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(translate({"Hello, world."}, "zh-Hans", "x").ok) << "a cancel is used up";
  EXPECT_EQ(cancel("y").text, "null");
  now += 60'000;
  EXPECT_TRUE(translate({"Hello, world."}, "zh-Hans", "y").ok) << "a cancel lasts less than 60 s";
  // Keys belong to the window: a cancel from the main window is another key.
  EXPECT_EQ(call("main", {{"action", "cancel"}, {"requestId", "z"}}).text, "null");
  EXPECT_TRUE(translate({"Hello, world."}, "zh-Hans", "z").ok);
  EXPECT_EQ(call("main", {{"action", "cancel"}, {"requestId", ""}}).error(), "translation:invalid-input");

  // The main window's cancel for `z` was never used up. Letting it expire makes the 33 cancels
  // start from an empty list: `p0` to `p31` fill the 32 places and `p32` is answered with null but
  // not kept.
  now += 60'000;
  for (int i = 0; i < 33; ++i) EXPECT_EQ(cancel("p" + std::to_string(i)).text, "null");
  EXPECT_EQ(state_->pending_cancels.size(), 32u);
  EXPECT_FALSE(state_->pending_cancels.contains("screenshot-capture:p32")) << "the 33rd is not remembered";
  EXPECT_TRUE(translate({"Hello, world."}, "zh-Hans", "p32").ok);
  // Once older entries expire there is room again.
  now += 60'000;
  EXPECT_EQ(cancel("q").text, "null");
  // All 32 old entries are gone and `q` is left, so a new cancel clears out expired ones before it
  // is stored.
  EXPECT_EQ(state_->pending_cancels.size(), 1u);
}

TEST_F(LocalTranslation, BusyAndCancelledWhileTheServerWorks) {
  install_engine();
  // The pause is longer than the 10 seconds allowed for the first call to finish below, so a
  // timely end can only come from the cancel.
  home_.set("PLOVARIX_STANDIN_PAUSE_MS", "20000");
  auto first = std::async(std::launch::async, [this] { return translate({"Hello, world."}, "zh-Hans", "slow"); });
  // The batch has reached the server, which holds it.
  ASSERT_TRUE(test_support::eventually([&] { return requests().size() == 1; }));
  // `server_pid()` would block here, since the running translation holds the server lock. The
  // process is found through /proc instead.
  const auto pids = stand_in_pids();
  ASSERT_EQ(pids.size(), 1u);
  const int pid = pids[0];
  ASSERT_GT(pid, 0);
  EXPECT_EQ(translate({"Hello, world."}, "zh-Hans", "slow").error(), "translation:busy") << "the same key";
  EXPECT_EQ(translate({"Hello, world."}, "zh-Hans", "other").error(), "translation:busy") << "the server lock is held";
  {
    // Two registered requests are the limit.
    std::lock_guard lock(state_->active_requests_lock);
    state_->active_requests["screenshot-capture:held"] = std::make_shared<std::atomic<bool>>(false);
  }
  EXPECT_EQ(translate({"Hello, world."}, "zh-Hans", "third").error(), "translation:busy");
  {
    std::lock_guard lock(state_->active_requests_lock);
    state_->active_requests.erase("screenshot-capture:held");
  }

  EXPECT_EQ(call("screenshot-capture", {{"action", "cancel"}, {"requestId", "slow"}, {"session", kSession}}).text, "null");
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready) << "the cancel does not wait for the server's pause";
  EXPECT_EQ(first.get().error(), "translation:cancelled");
  EXPECT_EQ(server_pid(), 0) << "a failed batch stops the server";
  EXPECT_TRUE(test_support::eventually([&] { return !alive(pid); }));
  EXPECT_TRUE(state_->active_requests.empty());

  // A running process keeps the environment it was started with. The change takes effect because
  // the cancelled batch stopped the old server and the next call starts a new one.
  home_.set("PLOVARIX_STANDIN_PAUSE_MS", std::nullopt);
  ASSERT_TRUE(translate({"Hello, world."}).ok);
  EXPECT_NE(server_pid(), pid);
  EXPECT_TRUE(alive(server_pid()));
}

TEST_F(LocalTranslation, ACaptureThatEndsMeanwhileDropsTheTranslation) {
  install_engine();
  home_.set("PLOVARIX_STANDIN_PAUSE_MS", "300");
  auto pending = std::async(std::launch::async, [this] { return translate({"Hello, world."}); });
  ASSERT_TRUE(test_support::eventually([&] { return !state_->active_requests.empty(); }));
  // The session was valid when the request was accepted and ends while the batch is out. The
  // expired error together with one logged batch shows that the session is checked again before
  // results are handed over.
  host_.set_capture(std::nullopt);
  EXPECT_EQ(pending.get().error(), "screenshot:expired");
  EXPECT_EQ(requests().size(), 1u) << "the batch itself succeeded";
}

TEST_F(LocalTranslation, RemoveStopsTheServerAndDeletesTheEngine) {
  // Removing when nothing is installed succeeds and is still announced, as a broadcast with no
  // target window.
  const Answer nothing = call("main", {{"action", "remove"}});
  ASSERT_TRUE(nothing.ok) << nothing.text;
  EXPECT_EQ(nothing.json()["ready"], false);
  ASSERT_EQ(host_.events.named("local-translation-changed").size(), 1u);
  EXPECT_EQ(host_.events.named("local-translation-changed")[0].target, std::nullopt);

  install_engine();
  fs::create_directories(root() / "downloads-4.0.33");
  ASSERT_TRUE(translate({"Hello, world."}).ok);
  const int pid = server_pid();
  ASSERT_TRUE(alive(pid));
  host_.events.clear();
  const Answer removed = call("main", {{"action", "remove"}});
  ASSERT_TRUE(removed.ok) << removed.text;
  EXPECT_EQ(removed.json()["ready"], false);
  EXPECT_EQ(removed.json()["installing"], false);
  EXPECT_EQ(host_.events.named("local-translation-changed").size(), 1u);
  EXPECT_FALSE(fs::exists(root() / "4.0.33"));
  EXPECT_TRUE(fs::exists(root() / "downloads-4.0.33")) << "a removal keeps the install's other folders";
  // Checked without waiting: when the removal answers, the server process has already ended.
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(server_pid(), 0);
  EXPECT_EQ(translate({"Hello, world."}).error(), "translation:not-installed");

  // A link in place of the engine folder is refused and left alone.
  fs::create_directories(home_.outside());
  fs::create_directory_symlink(home_.outside(), root() / "4.0.33");
  host_.events.clear();
  EXPECT_EQ(call("main", {{"action", "remove"}}).error(), "translation:storage");
  EXPECT_TRUE(host_.events.all().empty());
  // The flag must be released on the failing path too. Left set, it would make later installs and
  // removals answer `translation:busy` and translations `translation:not-installed`.
  EXPECT_FALSE(state_->installing.load());
}

TEST_F(LocalTranslation, AFailedInstallStillAnnouncesTheStatus) {
  download_test::DownloadServer server;
  host_.set_server(server.base_url());
  server.script(Json::array({{{"status", 500}}}));
  EXPECT_EQ(call("main", {{"action", "install"}, {"source", "official"}}).error(), "translation:download");
  const auto changed = host_.events.named("local-translation-changed");
  // One event is sent, and its payload already says that no install is running, so the flag is
  // cleared before the status is announced. The progress keeps the phase in which the install
  // failed.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload["installing"], false);
  EXPECT_EQ(changed[0].payload["ready"], false);
  EXPECT_EQ(changed[0].payload["progress"]["phase"], "download");
  EXPECT_FALSE(state_->installing.load());
}

TEST_F(LocalTranslation, CancelInstallDuringADownloadKeepsTheInstalledEngine) {
  download_test::DownloadServer server;
  serve_engine(server);
  host_.set_server(server.base_url());
  install_engine();
  // The executable's body stops after its first megabyte.
  server.script(Json::array({{{"stall_after", 1 << 20}, {"stall_seconds", 30}}}));
  auto running = std::async(std::launch::async, [this] { return call("main", {{"action", "install"}}); });
  const fs::path partial = root() / "downloads-4.0.33/mtranserver.part";
  ASSERT_TRUE(test_support::eventually([&] {
    std::error_code error;
    // The error check is needed: for a file that does not exist yet `file_size` returns the
    // largest unsigned value, which would pass the size comparison.
    return fs::file_size(partial, error) >= (1u << 20) && !error;
  }));
  EXPECT_EQ(call("main", {{"action", "cancel-install"}}).text, "null");
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "the cancel does not wait for the stalled body";
  EXPECT_EQ(running.get().error(), "translation:cancelled");
  const Answer status = call("main", {{"action", "status"}});
  EXPECT_EQ(status.json()["installing"], false);
  EXPECT_EQ(status.json()["ready"], true) << "the installed engine stays";
  EXPECT_EQ(status.json()["progress"]["phase"], "download");
  EXPECT_EQ(fs::file_size(partial), 1u << 20) << "kept for a resume";
}

}  // namespace
