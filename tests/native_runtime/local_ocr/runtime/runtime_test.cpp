// The `local_ocr` command on an installed package with the real engine:
// callers, images, recognitions, cancels, the busy rules, the idle unload,
// removal and the stop at exit.
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "native_runtime/local_ocr/engine/recognize.h"
#include "native_runtime/local_ocr/ocr_fixtures.h"
#include "ocr_runtime_fixtures.h"
#include "payload/base64.h"
#include "support/eventually.h"
#include "support/manual_clock.h"

namespace {

using namespace ocr_runtime_test;
using namespace std::chrono_literals;
namespace engine = native_runtime::local_ocr::engine;

// Status tests compare this as exact text, so key order and spacing count; the removal test
// compares it parsed.
constexpr char kFreshStatus[] =
    R"({"ready":false,"installing":false,"busy":false,"progress":null,"version":"onnx-20261106-r1",)"
    R"("downloadBytes":21407098,"engine":"pp-ocrv5-mobile","downloadable":true})";

// Holds a recognition between detection and reading until released.
class Gate {
 public:
  // The hook keeps a pointer to this gate, so the gate must outlive each recognition run with it.
  // Tests declare the gate before the future, whose destructor waits for the recognition.
  void install(ocr::OcrState& state) {
    state.recognition_hooks.boxes_detected = [this](std::vector<engine::OcrBox>&) {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      // Waiting releases the mutex, which lets wait_entered and open get in. The predicate covers
      // a gate opened beforehand; open_ is never reset, so later recognitions pass straight
      // through.
      changed_.wait(lock, [&] { return open_; });
    };
  }
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    // Real time, not the manual clock: a recognition that never gets here fails the test instead
    // of hanging it.
    return changed_.wait_for(lock, 60s, [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// Each test gets its own home, clock, host and state, with no package until install_package is
// called. The rendered page is the image the recognitions send.
class OcrRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = home_.outside() / "page.png";
    fs::create_directories(home_.outside());
    lines_ = ocr_test::five_lines(30, 60, 100, 120);
    ocr_test::render_page(page_, 1280, 720, lines_);
  }

  // The last folder is the version that kFreshStatus reports; a package put elsewhere would count
  // as not installed.
  fs::path model() const { return home_.product_data() / "local-ocr" / "onnx-20261106-r1"; }
  void install_package() { put_installed_package(model()); }

  std::string page_url() const {
    return "data:image/png;base64," + payload::encode_base64_standard(ocr_test::file_bytes(page_));
  }
  Json recognize_request(const std::string& id) const {
    return {{"action", "recognize"}, {"requestId", id}, {"image", page_url()}};
  }
  // The window label stands for the caller: it decides which actions are allowed and is part of a
  // request's key.
  Answer on(std::string_view window, Json request) { return call(*state_, host_, window, request); }

  test_support::ManualClock clock_;
  test_support::TempHome home_{"ocr-runtime"};
  // Members are built in declaration order: the clock and home must stand before env_, which uses
  // both, and host_ and state_ after it, as they keep references to it.
  std::unique_ptr<os::SystemEnv> env_ = [this] {
    auto options = home_.env_options();
    options.clock = &clock_;
    return std::make_unique<os::SystemEnv>(std::move(options));
  }();
  RecordingHost host_{*env_};
  std::shared_ptr<ocr::OcrState> state_ = make_state(*env_);
  fs::path page_;
  std::vector<ocr_test::TextLine> lines_;
};

TEST_F(OcrRuntime, TheFreshStatus) {
  EXPECT_EQ(on("main", {{"action", "status"}}).text, kFreshStatus);
  // Asking for the status emits no event.
  EXPECT_TRUE(host_.events().empty());
}

TEST_F(OcrRuntime, WhoMayCallWhat) {
  EXPECT_EQ(on("launcher", {{"action", "status"}}).text, "ocr:forbidden");
  // Action names are matched with their case.
  EXPECT_EQ(on("main", {{"action", "Status"}}).text, "ocr:forbidden");
  host_.open_capture(7);
  // The session is valid here, so the refusal comes from the action alone.
  for (const char* action : {"install", "remove", "cancel-install", "unknown"}) {
    EXPECT_EQ(on("screenshot-capture", {{"action", action}, {"session", 7}}).text, "ocr:forbidden") << action;
  }
  EXPECT_EQ(on("screenshot-capture", {{"action", "status"}, {"session", 7}}).text, kFreshStatus);
  EXPECT_EQ(on("screenshot-capture", {{"action", "status"}, {"session", 8}}).text, "screenshot:expired");
  // The session is checked before the action: without one, even a forbidden install answers that
  // the capture expired.
  EXPECT_EQ(on("screenshot-capture", {{"action", "install"}}).text, "screenshot:expired");
  // The refused cancel-install left no trace in the state.
  EXPECT_FALSE(state_->install_cancel.load());
}

// Nothing is installed in this test, so an answer other than ocr:not-installed shows that the
// image is checked first.
TEST_F(OcrRuntime, ImagesAreCheckedBeforeAnyWork) {
  struct Case {
    std::string image;
    const char* expected;
  };
  // 35,651,560 characters are 8,912,890 whole groups of four, or 26,738,670 bytes, above the
  // 25,165,824 of 24 MiB. With the 22 characters of the prefix the URL stays two below the text
  // limit.
  const std::string big_valid = "data:image/png;base64," + std::string(35'651'560, 'A');
  // 22 + 35,651,562 = 35,651,584 characters, which is 34 MiB and the longest text accepted; the
  // case one longer is too large. Two characters are left over after the groups of four, so
  // decoding fails.
  std::string exact_limit = "data:image/png;base64," + std::string(35'651'562, 'A');
  const Case cases[] = {
      {"data:image/png;base64,", "ocr:invalid-input"},
      {"data:image/jpeg;base64,", "ocr:invalid-input"},
      {"data:image/webp;base64,UklGRg==", "ocr:invalid-image"},
      {"DATA:image/png;base64,iVBORw0KGgo=", "ocr:invalid-image"},
      {"data:image/png;base64,iVBORw0KGgq=", "ocr:invalid-image"},  // non-zero trailing bits
      {std::string(35'651'585, 'A'), "ocr:image-too-large"},
      {exact_limit, "ocr:invalid-image"},  // at the limit: read, and not base64 of whole groups
      {big_valid, "ocr:invalid-input"},    // decodes to more than 24 MiB
  };
  for (const auto& c : cases) {
    EXPECT_EQ(on("main", {{"action", "recognize"}, {"requestId", "r1"}, {"image", c.image}}).text, c.expected)
        << c.image.substr(0, 40) << " (" << c.image.size() << ")";
  }
  // A missing image and a null one are answered alike.
  EXPECT_EQ(on("main", {{"action", "recognize"}, {"requestId", "r1"}}).text, "ocr:invalid-input");
  EXPECT_EQ(on("main", {{"action", "recognize"}, {"requestId", "r1"}, {"image", nullptr}}).text, "ocr:invalid-input");
}

TEST_F(OcrRuntime, RequestIdsAndTheInstalledCheck) {
  // Passes the image check, so the answers below depend on the id and the installed check.
  const std::string tiny = "data:image/png;base64,iVBORw0KGgo=";
  // Empty, one over the limit of 80, a space, and a letter outside ASCII. Recognise and cancel
  // apply the same rule.
  for (std::string id : {std::string(""), std::string(81, 'a'), std::string("a b"), std::string("é")}) {
    EXPECT_EQ(on("main", {{"action", "recognize"}, {"requestId", id}, {"image", tiny}}).text, "ocr:invalid-input");
    EXPECT_EQ(on("main", {{"action", "cancel"}, {"requestId", id}}).text, "ocr:invalid-input");
  }
  EXPECT_EQ(on("main", {{"action", "recognize"}, {"image", tiny}}).text, "ocr:invalid-input");
  // Exactly 80 characters are accepted, and the call gets as far as the missing package.
  EXPECT_EQ(on("main", {{"action", "recognize"}, {"requestId", std::string(80, 'a')}, {"image", tiny}}).text,
            "ocr:not-installed");
  // Refused calls do not count as finished recognitions.
  EXPECT_EQ(state_->finished_recognitions.load(), 0u);
}

TEST_F(OcrRuntime, RecognisesTheRenderedPage) {
  install_package();
  const Answer answer = on("main", recognize_request("page-1"));
  ASSERT_TRUE(answer.ok) << answer.text;
  // The engine's own result for the same page, timing aside.
  std::atomic<bool> cancel{false};
  auto direct = engine::recognize_text(ocr_test::engine_of(kPackage), ocr_test::file_bytes(page_), cancel,
                                       ocr_test::system_env());
  ASSERT_TRUE(direct);
  auto expected = engine::ocr_result_json(*direct);
  ASSERT_TRUE(expected);
  Json got = answer.json(), want = Json::parse(*expected);
  // The two runs use different clocks, so their elapsed times cannot be compared.
  got.erase("elapsedMs");
  want.erase("elapsedMs");
  EXPECT_EQ(got, want);
  EXPECT_EQ(got["lines"].size(), lines_.size());
  EXPECT_EQ(got["engine"], "pp-ocrv5-mobile");
  // The text is answered with its keys in the result's order.
  EXPECT_TRUE(answer.text.starts_with(R"({"text":)")) << answer.text.substr(0, 40);
  EXPECT_TRUE(state_->engine_slot->engine.has_value()) << "the engine is kept";
  EXPECT_EQ(state_->finished_recognitions.load(), 1u);
  // The flag must be cleared on the way out, or the next call would be answered ocr:busy.
  EXPECT_FALSE(state_->busy.load());
}

TEST_F(OcrRuntime, AnEarlyCancelStopsTheNextRecognitionOfItsKeyOnly) {
  install_package();
  // No recognition of this key is running, so the cancel is kept for the next one.
  EXPECT_EQ(on("main", {{"action", "cancel"}, {"requestId", "x"}}).text, "null");
  EXPECT_EQ(on("main", recognize_request("x")).text, "ocr:cancelled");
  EXPECT_FALSE(state_->engine_slot->engine.has_value()) << "nothing was loaded";

  // The key is window and id together: the capture window's x neither meets nor uses up the cancel
  // left for main's x.
  EXPECT_EQ(on("main", {{"action", "cancel"}, {"requestId", "x"}}).text, "null");
  host_.open_capture(3);
  Json from_capture = recognize_request("x");
  from_capture["session"] = 3;
  EXPECT_TRUE(on("screenshot-capture", from_capture).ok) << "another window's key";
  EXPECT_EQ(on("main", recognize_request("x")).text, "ocr:cancelled");
  EXPECT_TRUE(on("main", recognize_request("x")).ok) << "the cancel was consumed";

  // An early cancel is forgotten after 60 s.
  EXPECT_EQ(on("main", {{"action", "cancel"}, {"requestId", "late"}}).text, "null");
  // At exactly 60 s the cancel no longer counts. The clock is manual, so nothing really waits.
  clock_.advance(60s);
  EXPECT_TRUE(on("main", recognize_request("late")).ok);
}

TEST_F(OcrRuntime, ThirtyTwoEarlyCancelsAtMost) {
  install_package();
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(on("main", {{"action", "cancel"}, {"requestId", "c" + std::to_string(i)}}).text, "null");
  }
  // The 33rd is answered like the others but not kept. The older ones stay: c32 then runs, while
  // c0 is still cancelled.
  EXPECT_EQ(on("main", {{"action", "cancel"}, {"requestId", "c32"}}).text, "null");
  EXPECT_EQ(state_->requests.pending_count(), 32u);
  EXPECT_TRUE(on("main", recognize_request("c32")).ok);
  EXPECT_EQ(on("main", recognize_request("c0")).text, "ocr:cancelled");
}

TEST_F(OcrRuntime, OneRecognitionAtATimeAndNoneDuringAnInstall) {
  install_package();
  Gate gate;
  gate.install(*state_);
  // Needs its own thread, since the call blocks in the gate until this one opens it.
  auto first = std::async(std::launch::async, [&] { return on("main", recognize_request("first")); });
  ASSERT_TRUE(gate.wait_entered());
  EXPECT_TRUE(on("main", {{"action", "status"}}).json()["busy"]);
  EXPECT_EQ(on("main", recognize_request("second")).text, "ocr:busy");
  EXPECT_EQ(on("main", {{"action", "install"}}).text, "ocr:busy");
  // Removal is refused too, so the model files stay while the engine is in use; the ready marker
  // is checked below.
  EXPECT_EQ(on("main", {{"action", "remove"}}).text, "ocr:busy");
  gate.open();
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(fs::exists(model() / "ready"));

  // Drops the hook that points to the gate; setting the flag by hand then stands in for a running
  // install.
  state_->recognition_hooks = {};
  state_->installing.store(true);
  EXPECT_EQ(on("main", recognize_request("third")).text, "ocr:busy");
  state_->installing.store(false);
  // The refused recognition must not leave the busy flag set.
  EXPECT_FALSE(state_->busy.load());
}

// On the manual clock: a ends at 0 s and b at 119 s. At 120 s a's two minutes are over, but b
// ended later, so the engine stays. It goes at 239 s, two minutes after b.
TEST_F(OcrRuntime, TheEngineIsReleasedTwoMinutesAfterTheLastRecognition) {
  install_package();
  ASSERT_TRUE(on("main", recognize_request("a")).ok);
  ASSERT_TRUE(state_->engine_slot->engine.has_value());
  clock_.advance(119s);
  EXPECT_TRUE(state_->engine_slot->engine.has_value());
  ASSERT_TRUE(on("main", recognize_request("b")).ok);
  // The first recognition's timer comes due: another one ended meanwhile.
  clock_.advance(1s);
  EXPECT_TRUE(state_->engine_slot->engine.has_value());
  clock_.advance(119s);
  EXPECT_FALSE(state_->engine_slot->engine.has_value());
}

TEST_F(OcrRuntime, AnEndedCaptureCancelsItsRecognitionsOnly) {
  install_package();
  Gate gate;
  gate.install(*state_);
  host_.open_capture(5);
  // Wires the end of a capture to the cancel of its window's requests; RecordingHost itself
  // cancels nothing.
  host_.on_finish_capture = [&] { ocr::cancel_ocr_requests_for_window(*state_, "screenshot-capture"); };
  Json request = recognize_request("capture-5");
  request["session"] = 5;
  auto running = std::async(std::launch::async, [&] { return on("screenshot-capture", request); });
  ASSERT_TRUE(gate.wait_entered());
  ocr::cancel_ocr_requests_for_window(*state_, "main");
  host_.finish_capture();
  gate.open();
  // The session has ended as well, yet the answer is the cancel and not screenshot:expired.
  EXPECT_EQ(running.get().text, "ocr:cancelled");
}

// The id is the one the capture test uses: the window decides what is cancelled, not the id's
// text.
TEST_F(OcrRuntime, AMainRecognitionIsNotCancelledWithTheCapture) {
  install_package();
  Gate gate;
  gate.install(*state_);
  auto running = std::async(std::launch::async, [&] { return on("main", recognize_request("capture-5")); });
  ASSERT_TRUE(gate.wait_entered());
  ocr::cancel_ocr_requests_for_window(*state_, "screenshot-capture");
  gate.open();
  EXPECT_TRUE(running.get().ok);
}

// No cancel is wired here, so the recognition runs to its end. The session is checked again before
// the answer: 9 was valid at the start, but 10 is open by then.
TEST_F(OcrRuntime, ACaptureResultIsDroppedWhenItsSessionEnded) {
  install_package();
  Gate gate;
  gate.install(*state_);
  host_.open_capture(9);
  Json request = recognize_request("capture-9");
  request["session"] = 9;
  auto running = std::async(std::launch::async, [&] { return on("screenshot-capture", request); });
  ASSERT_TRUE(gate.wait_entered());
  host_.open_capture(10);  // another capture took its place; the recognition goes on
  gate.open();
  EXPECT_EQ(running.get().text, "screenshot:expired");
}

TEST_F(OcrRuntime, OpenManager) {
  host_.open_capture(4);
  EXPECT_EQ(on("screenshot-capture", {{"action", "open-manager"}, {"session", 4}}).text, "null");
  // Opening from the capture window ends the capture; the same action from main, below, leaves the
  // count at 1.
  EXPECT_EQ(host_.captures_finished, 1);
  EXPECT_EQ(host_.main_window_shown, 1);
  const auto opened = host_.events_named("local-ocr-open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].target, std::nullopt);
  EXPECT_EQ(opened[0].payload, Json());

  EXPECT_EQ(on("main", {{"action", "open-manager"}}).text, "null");
  EXPECT_EQ(host_.captures_finished, 1);
  host_.has_main_window = false;
  EXPECT_EQ(on("main", {{"action", "open-manager"}}).text, "null");
  // Three calls leave two events: with no main window to show the answer is still null, but nobody
  // is told to open the manager.
  EXPECT_EQ(host_.events_named("local-ocr-open").size(), 2u);
}

TEST_F(OcrRuntime, RemoveDeletesOnlyTheModelFolder) {
  // Nothing to remove; the answer, built once the removal has let go of its
  // flag, is the fresh status.
  EXPECT_EQ(on("main", {{"action", "remove"}}).json(), Json::parse(kFreshStatus));
  EXPECT_FALSE(state_->installing.load());
  install_package();
  // A sibling of the model folder, which the removal must leave in place.
  fs::create_directories(model().parent_path() / "staging-onnx-20261106-r1");
  // Loads the engine, so that the removal has one to release along with the files.
  ASSERT_TRUE(on("main", recognize_request("a")).ok);
  ASSERT_TRUE(on("main", {{"action", "status"}}).json()["ready"]);
  const Answer removed = on("main", {{"action", "remove"}});
  ASSERT_TRUE(removed.ok) << removed.text;
  EXPECT_EQ(removed.json()["ready"], false);
  EXPECT_EQ(removed.json()["installing"], false);
  EXPECT_FALSE(fs::exists(model()));
  EXPECT_TRUE(fs::exists(model().parent_path() / "staging-onnx-20261106-r1"));
  EXPECT_FALSE(state_->engine_slot->engine.has_value());
  const auto changed = host_.events_named("local-ocr-changed");
  // One for each removal, the one with nothing to delete included. The last carries the same
  // status as the answer.
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed.back().payload, removed.json());
  EXPECT_EQ(on("main", recognize_request("b")).text, "ocr:not-installed");
}

TEST_F(OcrRuntime, ALinkedModelFolderIsNotRemoved) {
  const fs::path elsewhere = home_.outside() / "models";
  put_installed_package(elsewhere);
  // create_directory_symlink does not make missing parent folders.
  fs::create_directories(model().parent_path());
  fs::create_directory_symlink(elsewhere, model());
  // Following the link would delete files outside the product's own data. The removal is refused,
  // the target keeps its files and no change is announced.
  EXPECT_EQ(on("main", {{"action", "remove"}}).text, "ocr:storage");
  EXPECT_TRUE(fs::exists(elsewhere / "ready"));
  EXPECT_TRUE(host_.events_named("local-ocr-changed").empty());
}

TEST_F(OcrRuntime, StopAtExitCancelsWithoutWaiting) {
  install_package();
  Gate gate;
  gate.install(*state_);
  auto running = std::async(std::launch::async, [&] { return on("main", recognize_request("a")); });
  ASSERT_TRUE(gate.wait_entered());
  // Were it to wait for the engine, the test would hang: the gate opens only after this returns.
  ocr::stop_local_ocr(*state_);  // returns while the recognition holds the engine
  // Set even though no install is running.
  EXPECT_TRUE(state_->install_cancel.load());
  gate.open();
  EXPECT_EQ(running.get().text, "ocr:cancelled");
  EXPECT_TRUE(state_->engine_slot->engine.has_value()) << "the slot was held: nothing was released";
  // With the slot free, a second stop releases the engine.
  ocr::stop_local_ocr(*state_);
  EXPECT_FALSE(state_->engine_slot->engine.has_value());
}

}  // namespace
