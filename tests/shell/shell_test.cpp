// The shell's interface pieces and the headless backend.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "shell/emit.h"
#include "shell/event_name.h"
#include "shell/file_drop.h"
#include "shell/headless/headless_app.h"
#include "shell/invoke.h"
#include "shell/main_thread.h"
#include "support/fake_env.h"
#include "shell/state_registry.h"
#include "shell/webview.h"
#include "shell/window.h"

namespace {

TEST(EventName, LettersDigitsAndFourMarks) {
  for (const char* good : {"convert-progress", "plovarix:tray-quit", "a/b_c", "X9", "local-ocr-changed"}) {
    EXPECT_TRUE(shell::is_valid_event_name(good)) << good;
  }
  // "Letters" means ASCII letters, as the accented one is refused. The name with a line feed at
  // its end catches a pattern match that overlooks a final newline.
  for (const char* bad : {"", "a b", "a.b", "é", "a\n", "tray-quit!", "a*"}) {
    EXPECT_FALSE(shell::is_valid_event_name(bad)) << bad;
  }
}

// Two unrelated types with different values, so that a lookup that mixed them up would show in the
// number.
struct First {
  int value = 1;
};
struct Second {
  int value = 2;
};
// Stays incomplete on purpose: the lookup below must compile without the type's size or typeid,
// which code that only has a forward declaration can't supply.
struct OnlyDeclared;  // looked up without its definition

TEST(FileDrop, PayloadNamesThePhaseAndTheUtf8Paths) {
  // Four paths go in and two come out: the one with quotes is escaped, the one with the byte 0xff
  // is not valid UTF-8 and is left out, the empty one is left out, and the last is kept as its
  // UTF-8 bytes. The expected text is in pieces because a raw string literal does not read hex
  // escapes.
  EXPECT_EQ(shell::drag_drop_payload(shell::DropPhase::Drop, {"/home/a b/\"x\".png", "/tmp/\xff.png", "", "/\xe5\x9b\xbe.jpg"}),
            std::string(R"({"paths":["/home/a b/\"x\".png","/)") + "\xe5\x9b\xbe" + R"(.jpg"],"type":"drop"})");
  // Without paths the key is still there with an empty array, so a page can read its length in any
  // phase.
  EXPECT_EQ(shell::drag_drop_payload(shell::DropPhase::Enter, {}), R"({"paths":[],"type":"enter"})");
  EXPECT_EQ(shell::drop_phase_name(shell::DropPhase::Over), "over");
  EXPECT_EQ(shell::drop_phase_name(shell::DropPhase::Leave), "leave");
  EXPECT_TRUE(shell::is_valid_event_name(shell::kWindowDragDropEvent));
}

TEST(StateRegistry, ManagesOneInstancePerTypeInOrder) {
  shell::StateRegistry registry;
  EXPECT_EQ(registry.get<First>(), nullptr);
  // Second is registered before First so that names() can only match in order of registration;
  // sorted names would come out the other way round.
  registry.manage(std::make_shared<Second>(), "Second");
  registry.manage(std::make_shared<First>(), "First");
  ASSERT_NE(registry.get<First>(), nullptr);
  EXPECT_EQ(registry.get<First>()->value, 1);
  EXPECT_EQ(registry.get<Second>()->value, 2);
  EXPECT_EQ(registry.get<OnlyDeclared>(), nullptr);
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"Second", "First"}));
}

TEST(StateRegistryDeathTest, ATypeRegisteredTwiceStopsTheProcess) {
  // The statement runs in a child process and the text is matched against its stderr, so the
  // registry is built inside it. The second call passes a new object: the type alone makes it a
  // duplicate.
  EXPECT_DEATH(
      {
        shell::StateRegistry registry;
        registry.manage(std::make_shared<First>(), "First");
        registry.manage(std::make_shared<First>(), "First");
      },
      "already managed");
}

// The answer belongs to the slot and not to the resolver that points to it. Whatever comes after
// the first answer is dropped, be it a second call on the resolver, a direct call on the slot or
// the end of a resolver's life.
TEST(Resolver, AnswersExactlyOnce) {
  std::vector<std::string> answers;
  auto slot = std::make_shared<shell::AnswerSlot>(
      [&](shell::InvokeResponse r) {
        if (auto* j = std::get_if<shell::JsonAnswer>(&r)) answers.push_back("json " + j->text);
        if (auto* e = std::get_if<shell::ErrorAnswer>(&r)) answers.push_back("error " + e->message);
        if (std::holds_alternative<shell::BytesAnswer>(r)) answers.push_back("bytes");
      },
      "exists_path");
  {
    shell::InvokeResolver resolver(slot);
    // Two resolvers end with this block, the emptied one and the moved one. Neither may add an
    // "ended without an answer" rejection.
    shell::InvokeResolver moved(std::move(resolver));
    moved.resolve_json("true");
    moved.reject("late");
    // false tells the caller that the answer came too late and was not passed on.
    EXPECT_FALSE(slot->answer(shell::ErrorAnswer{"later"}));
  }
  // Checked after the block, so that anything the destructors sent would be in the list.
  EXPECT_EQ(answers, (std::vector<std::string>{"json true"}));
}

TEST(Resolver, DroppedUnansweredRejectsReleasedStaysSilent) {
  std::vector<std::string> answers;
  // std::get throws for any other kind of answer, so this recorder also insists that the answer is
  // an error.
  auto record = [&](shell::InvokeResponse r) { answers.push_back(std::get<shell::ErrorAnswer>(r).message); };
  { shell::InvokeResolver dropped(std::make_shared<shell::AnswerSlot>(record, "compress_pdf")); }
  {
    shell::InvokeResolver released(std::make_shared<shell::AnswerSlot>(record, "open_url"));
    // From here on the destructor stays silent, so somebody else has to answer the call or the
    // caller gets nothing.
    released.release_unanswered();
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"internal error: command `compress_pdf` ended without an answer"}));
}

TEST(DeliverInvoke, ADeclinedCallIsAnsweredNotFound) {
  std::vector<std::string> answers;
  auto record = [&](shell::InvokeResponse r) { answers.push_back(std::get<shell::ErrorAnswer>(r).message); };
  shell::deliver_invoke(
      [](shell::InvokeRequest request) {
        // A handler that declines must let go of the resolver before it returns false. Dropped as
        // it is, the resolver would send its own "ended without an answer" error, as the test
        // above shows.
        request.resolver.release_unanswered();
        return false;
      },
      shell::InvokeMessage{nullptr, nullptr, "nope", payload::Json::object(), {}}, record);
  // An absent handler counts as one that declines, with the same text for the caller.
  shell::deliver_invoke(nullptr, shell::InvokeMessage{nullptr, nullptr, "none", payload::Json::object(), {}}, record);
  EXPECT_EQ(answers, (std::vector<std::string>{"Command nope not found", "Command none not found"}));
}

TEST(Headers, NamesCompareWithoutCase) {
  shell::Headers headers;
  headers.set("Session-Id", "a");
  // The same name in another case replaces the value instead of adding an entry, which is why the
  // size below stays 1.
  headers.set("session-id", "b");
  ASSERT_NE(headers.find("SESSION-ID"), nullptr);
  EXPECT_EQ(*headers.find("session-id"), "b");
  EXPECT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers.find("file-name"), nullptr);
}

TEST(Headless, WindowsAndWebviewsCarryTheirLabels) {
  auto app = shell::HeadlessApp::create();
  // Without a list of webviews the window gets a single one that carries the window's own label.
  auto main = app->create_window("main");
  app->create_window("file-search-bar", {"file-search-webview"});
  // Asking for a label that exists gives back the same window, so three calls leave two windows.
  EXPECT_EQ(app->create_window("main"), main);
  EXPECT_EQ(main->webview_labels(), std::vector<std::string>{"main"});
  ASSERT_NE(app->get_webview("file-search-webview"), nullptr);
  EXPECT_EQ(app->get_webview("file-search-webview")->window()->label(), "file-search-bar");
  EXPECT_EQ(app->get_window("nope"), nullptr);
  EXPECT_EQ(app->windows().size(), 2u);
}

TEST(Headless, RecordsEventsAndRefusesBadNames) {
  auto app = shell::HeadlessApp::create();
  std::vector<std::string> seen;
  app->set_event_sink([&](const shell::RecordedEvent& e) { seen.push_back(e.name); });
  EXPECT_TRUE(shell::emit_value(*app, "plovarix-autostart-changed", payload::Json{{"supported", true}}));
  // The nullptr becomes a JSON null and is recorded as the text "null", not as an empty payload.
  EXPECT_TRUE(shell::emit_value_to(*app, "main", "screenshot-preferences-changed", nullptr));
  // emit takes the payload as JSON text, while emit_value above takes a Json value. A refused name
  // leaves no trace: there are still two events below and the sink has seen two names.
  auto refused = app->emit("bad name", "null");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "invalid event name `bad name`: only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
  const auto events = app->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload_json, R"({"supported":true})");
  EXPECT_FALSE(events[0].target.has_value());
  EXPECT_EQ(events[1].target, "main");
  EXPECT_EQ(events[1].payload_json, "null");
  EXPECT_EQ(seen, (std::vector<std::string>{"plovarix-autostart-changed", "screenshot-preferences-changed"}));
  app->clear_events();
  EXPECT_TRUE(app->events().empty());
}

TEST(Headless, MainThreadHandOff) {
  auto app = shell::HeadlessApp::create();
  // The app's main loop runs on a thread other than the test's, so calls from here really are
  // handed across.
  EXPECT_FALSE(app->is_main_thread());
  auto on_main = shell::run_on_main_thread(*app, [&] { return app->is_main_thread(); });
  EXPECT_EQ(on_main.value(), true);
  // Already on the main thread: runs directly instead of waiting for itself.
  auto nested =
      shell::run_on_main_thread(*app, [&] { return shell::run_on_main_thread(*app, [&] { return 5; }).value(); });
  EXPECT_EQ(nested.value(), 5);
  // With the loop gone a task can't run any more. The caller gets an error at once instead of
  // waiting for a result that won't come.
  app->stop_main_loop();
  auto dropped = shell::run_on_main_thread(*app, [] { return 1; });
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), shell::kMainThreadTaskDropped);
}

TEST(Headless, InvokeDeliversOnTheMainThread) {
  auto app = shell::HeadlessApp::create();
  std::atomic<bool> on_main{false};
  std::string webview;
  // The webview's label differs from the window's, so the check below shows that invoke went from
  // the window to its webview.
  app->create_window("odd", {"odd-webview"});
  app->set_invoke_handler([&](shell::InvokeRequest request) {
    // Both notes are taken before the resolver answers, because the waiting test thread may go on
    // as soon as the answer is there.
    on_main = request.message.app->is_main_thread();
    webview = request.message.webview->label();
    request.resolver.resolve_bytes({1, 2});
    return true;
  });
  auto response = app->invoke("odd", "anything", payload::Json::object());
  EXPECT_TRUE(on_main);
  EXPECT_EQ(webview, "odd-webview");
  EXPECT_EQ(std::get<shell::BytesAnswer>(response).bytes, (shell::Bytes{1, 2}));
  // A label without a window is no error: invoke creates the window first, as the next line
  // checks.
  auto missing = app->invoke("new-window", "anything", payload::Json::object());
  EXPECT_NE(app->get_window("new-window"), nullptr);
  app->stop_main_loop();
  auto after = app->invoke("main", "anything", payload::Json::object());
  EXPECT_EQ(std::get<shell::ErrorAnswer>(after).message, shell::kMainThreadTaskDropped);
}

TEST(Headless, DataAndLogFoldersFollowTheEnv) {
  // A data folder given in the options is returned as it stands, without the id added to it.
  auto explicit_dir = shell::HeadlessApp::create({nullptr, "/x/y", "id"});
  EXPECT_EQ(explicit_dir->app_data_dir().value(), "/x/y");
  test_support::FakeEnv env;
  shell::HeadlessOptions options;
  options.env = &env;
  auto app = shell::HeadlessApp::create(options);
  EXPECT_EQ(&app->env(), &env);
  // Set after the app was created, and changed again further down: the folders are worked out at
  // each call and not kept.
  env.set_variable("XDG_DATA_HOME", "/data-home");
  env.set_variable("XDG_STATE_HOME", "/state-home");
  EXPECT_EQ(app->app_data_dir().value(), "/data-home/com.plovarix.desktop");
  EXPECT_EQ(app->app_log_dir().value(), "/state-home/com.plovarix.desktop/logs");
  env.set_variable("XDG_DATA_HOME", std::nullopt);
  // A relative value is passed over as the XDG rules ask, so the log folder falls back to
  // .local/state under HOME.
  env.set_variable("XDG_STATE_HOME", "relative");
  env.set_variable("HOME", "/home/someone");
  EXPECT_EQ(app->app_data_dir().value(), "/home/someone/.local/share/com.plovarix.desktop");
  EXPECT_EQ(app->app_log_dir().value(), "/home/someone/.local/state/com.plovarix.desktop/logs");
  // XDG_STATE_HOME still holds "relative" here, so such a value counts as unset in the error too.
  env.set_variable("HOME", std::nullopt);
  EXPECT_EQ(app->app_data_dir().error(), "unknown application data folder: neither XDG_DATA_HOME nor HOME is set");
  EXPECT_EQ(app->app_log_dir().error(), "unknown log folder: neither XDG_STATE_HOME nor HOME is set");
}

}  // namespace
