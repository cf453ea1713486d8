/*
 * Runs clipboard requests from JSON to answer: the text becomes a Request, the caller's window
 * label decides whether it is admitted, and the handler works on the history store of a test
 * profile. The fixture's run() passes a WindowKind straight to the handler without the admission
 * check, which has its own test. Effects are read from the answer, the events kept by the host and
 * the store. The concurrency tests steer lists through the store mutex and the ticket counters, so
 * the order of their steps matters.
 */
#include "clipboard_history/request_handler.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "clipboard_history/entry_points.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/history_queries.h"
#include "payload/json.h"
#include "queries_support.h"

namespace {

using namespace clipboard_history;
using payload::Json;

// Keeps the payloads of history-changed events sent to the main window and drops other events.
// Jobs run on detached threads that nothing here joins, so emit_to() may be called while a test
// reads; the mutex covers both the write and the copy that payloads() returns.
class KeepingHost final : public ClipboardHistoryHost {
 public:
  std::string identifier() const override { return "com.plovarix.desktop"; }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    if (label == kMainWindowLabel && event == kHistoryChangedEvent) payloads_.emplace_back(payload);
  }
  void set_tray_tooltip(std::string_view) override {}
  void spawn_blocking(std::function<void()> job) override { std::thread(std::move(job)).detach(); }
  std::vector<std::string> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> payloads_;
};

// A refused request fails the test but still yields a default Request, which holds the first
// alternative, status.
Request read(const char* json) {
  auto request = deserialize_clipboard_request(Json::parse(json));
  EXPECT_TRUE(request) << json;
  return request ? *request : Request{};
}

TEST(ClipboardAdmission, FollowsTheCallersLabel) {
  struct Case {
    const char* label;
    const char* request;
    bool admitted;
  };
  // The history window may delete exactly one entry, with a positive id: [5] passes, while [5,6],
  // [] and [0] do not. Dragging is open to that window but closed to main, although main may do
  // things the history window may not, such as restart. The viewer label is refused even for
  // status.
  const Case cases[] = {
      {"screenshot-history", R"({"action":"clear","includeFavorites":false})", false},
      {"screenshot-history", R"({"action":"restart"})", false},
      {"screenshot-history", R"({"action":"settings","settings":{}})", false},
      {"screenshot-history", R"({"action":"favorite","id":1,"favorite":true})", false},
      {"screenshot-history", R"({"action":"delete","ids":[5]})", true},
      {"screenshot-history", R"({"action":"delete","ids":[5,6]})", false},
      {"screenshot-history", R"({"action":"delete","ids":[]})", false},
      {"screenshot-history", R"({"action":"delete","ids":[0]})", false},
      {"screenshot-history", R"({"action":"drag","collection":"history","id":0})", false},
      {"screenshot-history", R"({"action":"drag","collection":"phrases","id":1})", true},
      {"screenshot-history", R"({"action":"list","query":{}})", true},
      {"screenshot-history", R"({"action":"reorder","collection":"history","id":1,"targetId":2,"after":false})", true},
      {"main", R"({"action":"drag","collection":"history","id":3})", false},
      {"main", R"({"action":"delete","ids":[5,6]})", true},
      {"main", R"({"action":"restart"})", true},
      {"screenshot-viewer-3", R"({"action":"status"})", false},
      {"screenshot-viewer-3", R"({"action":"list","query":{}})", false},
  };
  for (const auto& each : cases) {
    auto admitted = admit_clipboard_request(each.label, read(each.request));
    EXPECT_EQ(admitted.has_value(), each.admitted) << each.label << " " << each.request;
    if (!admitted) {
      EXPECT_EQ(admitted.error(), kWindowDenied);
    }
  }
  // Admission answers with the window kind that running a request takes. Parsing puts the argument
  // and command names in front of the reader's bare message.
  EXPECT_EQ(*admit_clipboard_request("screenshot-history", read(R"({"action":"status"})")),
            WindowKind::ScreenshotHistory);
  EXPECT_EQ(parse_clipboard_request(Json::parse(R"({"action":"entry"})")).error(),
            "invalid args `request` for command `clipboard_history`: missing field `id`");
}

class ClipboardHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_unique<ClipboardHistoryState>(profile_.env(), host_, clipboard_test::user_key_protection());
    auto service = ensure_clipboard_service(*state_);
    ASSERT_TRUE(service) << service.error();
    service_ = *service;
  }
  // The fixture gives up its own reference first, so that it does not keep the service alive
  // through shutdown. TearDown also runs after a failed SetUp, when service_ is still empty and
  // reset() does nothing.
  void TearDown() override {
    service_.reset();
    shutdown_clipboard_service(*state_);
  }
  base::Result<Json> run(const char* json, WindowKind window = WindowKind::Main) {
    return run_clipboard_request(*state_, read(json), window);
  }
  HistoryStore& store() { return service_->store(); }

  // Members are destroyed in reverse order, so the profile and the host, declared first, outlast
  // the state built from them.
  clipboard_test::Profile profile_{"clipboard-handler"};
  std::shared_ptr<KeepingHost> host_ = std::make_shared<KeepingHost>();
  std::unique_ptr<ClipboardHistoryState> state_;
  std::shared_ptr<ClipboardHistoryService> service_;
};

TEST_F(ClipboardHandler, ANotePublishesItsRecordAndAnswersStatus) {
  const std::int64_t id = clipboard_test::add_text(store(), "entry");
  auto answer = run(("{\"action\":\"note\",\"id\":" + std::to_string(id) + ",\"note\":\"n\"}").c_str());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->contains("enabled"));
  const auto payloads = host_->payloads();
  ASSERT_FALSE(payloads.empty());
  const Json event = Json::parse(payloads.back());
  EXPECT_EQ(event["recordId"], id);
  EXPECT_TRUE(event.contains("revision"));
  EXPECT_EQ(run(R"({"action":"note","id":99,"note":"n"})").error(), kNotFound);
}

TEST_F(ClipboardHandler, PinsImagesThroughTheScreenshotPort) {
  const std::int64_t text = clipboard_test::add_text(store(), "entry");
  const Image image = clipboard_test::small_image();
  const std::int64_t picture = clipboard_test::add_entry(store(), image);
  const std::string pin = "{\"action\":\"pin\",\"id\":" + std::to_string(picture) + "}";
  EXPECT_EQ(run(pin.c_str()).error(), kPinUnavailable);

  std::vector<std::vector<std::uint8_t>> pinned;
  state_->set_image_pinner([&](std::vector<std::uint8_t> png) -> base::Status {
    pinned.push_back(std::move(png));
    return base::ok();
  });
  // Counted here because adding the entries may already have published events.
  const std::size_t published = host_->payloads().size();
  auto answer = run(pin.c_str());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->contains("settings"));
  ASSERT_EQ(pinned.size(), 1u);
  EXPECT_EQ(pinned.front(), image.png);
  EXPECT_EQ(host_->payloads().size(), published);  // a pin publishes nothing
  EXPECT_EQ(run(("{\"action\":\"pin\",\"id\":" + std::to_string(text) + "}").c_str()).error(), kImageInvalid);

  // This also replaces the earlier pinner, which refers to the local pinned, before that goes out
  // of scope. The pinner's own error reaches the caller unchanged.
  state_->set_image_pinner([](std::vector<std::uint8_t>) -> base::Status { return base::fail("screenshot:viewer-limit"); });
  EXPECT_EQ(run(pin.c_str()).error(), "screenshot:viewer-limit");
}

TEST_F(ClipboardHandler, ANewerListOfTheSameWindowCancelsTheOlder) {
  const std::int64_t first = clipboard_test::add_text(store(), "entry");
  {
    std::lock_guard lock(service_->store_mutex());
    clipboard_test::copy_entry(store().connection(), first, 9999);
  }
  constexpr char kList[] = R"({"action":"list","query":{"search":"no such text"}})";
  // Declared outside the block so that get() is called after hold is released. Waiting for an
  // answer inside it would deadlock, because the lists need the store.
  std::future<base::Result<Json>> older, newer, other;
  {
    // Both wait for the store; whichever runs first, the older sees the newer ticket.
    std::unique_lock hold(service_->store_mutex());
    // A list takes its ticket before it waits for the store, which is why the counter moves while
    // the mutex is held here. Waiting for 1 before the newer list starts makes sure that the older
    // one holds the lower ticket.
    older = std::async(std::launch::async, [&] { return run(kList); });
    while (service_->main_ticket().load() < 1) std::this_thread::yield();
    // The other window counts its own tickets, so its list is not cancelled by the newer one.
    other = std::async(std::launch::async, [&] { return run(kList, WindowKind::ScreenshotHistory); });
    newer = std::async(std::launch::async, [&] { return run(kList); });
    while (service_->main_ticket().load() < 2 || service_->screenshot_history_ticket().load() < 1)
      std::this_thread::yield();
  }
  auto older_answer = older.get();
  ASSERT_FALSE(older_answer);
  EXPECT_EQ(older_answer.error(), kCancelled);
  auto newer_answer = newer.get();
  ASSERT_TRUE(newer_answer) << newer_answer.error();
  EXPECT_TRUE((*newer_answer)["items"].empty());
  EXPECT_TRUE(other.get());
}

// A search that matches nothing looks at every entry of the largest history;
// a copy made meanwhile is stored between two chunks of the scan, not after
// it (with the capture queue full of waiting copies).
TEST_F(ClipboardHandler, ACaptureIsStoredWhileALongScanRuns) {
  const std::int64_t first = clipboard_test::add_text(store(), "entry");
  {
    std::lock_guard lock(service_->store_mutex());
    clipboard_test::copy_entry(store().connection(), first, 9999);
  }
  service_->set_recording(true);
  auto listing = std::async(std::launch::async, [&] { return run(R"({"action":"list","query":{"search":"no such text"}})"); });
  while (service_->main_ticket().load() < 1) std::this_thread::yield();
  // Once the scan has the store.
  while (service_->store_mutex().try_lock()) {
    // Getting the lock means that the scan does not have it yet, so it is given back at once to
    // let the scan in. The loop ends when try_lock() fails.
    service_->store_mutex().unlock();
    std::this_thread::yield();
  }
  auto stored = service_->store_capture(Text{"copied meanwhile", false}, std::nullopt, 1, 0, service_->generation());
  ASSERT_TRUE(stored) << stored.error();
  // Still scanning: a newer list of the window ends it.
  service_->main_ticket().fetch_add(1);
  // The cancellation is the proof: the ticket moved only after store_capture() had returned, so a
  // list that ends as cancelled was still unfinished when the copy went in. Had the copy waited
  // for the whole scan, the list would have succeeded.
  auto answer = listing.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kCancelled);
  service_->set_recording(false);
}

TEST_F(ClipboardHandler, AReorderAdvancesOnlyTheHistoryWindowsTicket) {
  clipboard_test::add_text(store(), "a");
  clipboard_test::add_text(store(), "b");
  const auto main_before = service_->main_ticket().load();
  const auto history_before = service_->screenshot_history_ticket().load();
  ASSERT_TRUE(run(R"({"action":"reorder","collection":"history","id":1,"targetId":2,"after":false})"));
  // The request ran as the main window, yet only the other counter moves, so a reorder does not
  // cancel a list running in the main window.
  EXPECT_EQ(service_->main_ticket().load(), main_before);
  EXPECT_EQ(service_->screenshot_history_ticket().load(), history_before + 1);
  EXPECT_EQ(host_->payloads().back().find('{'), std::string::npos);  // the bare revision
}

TEST_F(ClipboardHandler, PhraseSaveKeepsTheStoredNoteWhenNoneIsSent) {
  auto saved = run(R"({"action":"phraseSave","title":"t","text":"x","note":"kept"})");
  ASSERT_TRUE(saved) << saved.error();
  const std::int64_t id = (*saved)["id"];
  EXPECT_EQ(Json::parse(host_->payloads().back())["library"], true);
  // Leaving the note out of an edit means keep it, not empty it. A new phrase has nothing stored,
  // so its note becomes empty. An id that does not exist is refused rather than created.
  auto edited = run(("{\"action\":\"phraseSave\",\"id\":" + std::to_string(id) + ",\"title\":\"u\",\"text\":\"x\"}").c_str());
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ((*edited)["note"], "kept");
  EXPECT_EQ(run(R"({"action":"phraseSave","id":99,"title":"u","text":"y"})").error(), kNotFound);
  auto fresh = run(R"({"action":"phraseSave","title":"v","text":"z"})");
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)["note"], "");
}

TEST_F(ClipboardHandler, SettingsAndClearKeepTheRecordingFlag) {
  auto saved = run(R"({"action":"settings","settings":{"resumeOnLaunch":true,"maxRecords":100}})");
  ASSERT_TRUE(saved) << saved.error();
  // The settings request cannot switch this flag on: true was sent and false comes back. For
  // maxRecords 100 is accepted and 99 refused, so the lower limit is inclusive.
  EXPECT_EQ((*saved)["settings"]["resumeOnLaunch"], false);
  EXPECT_EQ((*saved)["settings"]["maxRecords"], 100);
  EXPECT_EQ(run(R"({"action":"settings","settings":{"maxRecords":99}})").error(), kInvalidSettings);
  clipboard_test::add_text(store(), "a");
  auto cleared = run(R"({"action":"clear","includeFavorites":true})");
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ((*cleared)["enabled"], false);
  EXPECT_EQ((*cleared)["total"], 0);
  EXPECT_EQ(run(R"({"action":"restart"})").error(), kRestartUnavailable);
}

TEST_F(ClipboardHandler, ADeleteFromTheHistoryWindowRemovesTheEntry) {
  const std::int64_t id = clipboard_test::add_text(store(), "a");
  ASSERT_TRUE(run(("{\"action\":\"delete\",\"ids\":[" + std::to_string(id) + "]}").c_str(), WindowKind::ScreenshotHistory));
  std::lock_guard lock(service_->store_mutex());
  EXPECT_EQ(read_history_record(store(), id).error(), kNotFound);
}

}  // namespace
