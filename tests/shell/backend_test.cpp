// The shell's backend-neutral parts on the headless backend: menus, page
// listeners, the road of a call (permission check, the shell's own commands,
// the application's handler), window records, exit requests and hot keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "payload/read.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "shell/dialogs.h"
#include "shell/gtk/gtk_app.h"
#include "shell/headless/headless_app.h"
#include "shell/listeners.h"
#include "shell/menu.h"
#include "shell/routing.h"
#include "shell/webview.h"
#include "shell/window.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using payload::Json;

// Flattens an answer to one comparable string: JSON as it stands, failures with a prefix, and a
// fixed word for anything else.
std::string answer_text(const shell::InvokeResponse& r) {
  if (const auto* j = std::get_if<shell::JsonAnswer>(&r)) return j->text;
  if (const auto* e = std::get_if<shell::ErrorAnswer>(&r)) return "error: " + e->message;
  return "bytes";
}

TEST(Menu, ItemsChangeAndTellTheirObservers) {
  auto check = shell::make_check_item("clipboard-toggle", "off", false);
  auto plain = shell::make_plain_item("show", "Show");
  std::vector<std::string> seen;
  const auto token = check->subscribe([&](const shell::MenuItemState& s) {
    // Records the state after the change, so the expected list shows that a setter reports the
    // whole item and not just the changed part.
    seen.push_back(s.text + (s.checked ? "+" : "-") + (s.enabled ? "" : " disabled"));
  });
  ASSERT_TRUE(check->set_checked(true));
  ASSERT_TRUE(check->set_text("on"));
  ASSERT_TRUE(check->set_enabled(false));
  check->unsubscribe(token);
  // The change itself still succeeds, but it is absent from the list because the observer has
  // left.
  ASSERT_TRUE(check->set_text("later"));
  EXPECT_EQ(seen, (std::vector<std::string>{"off+", "on+", "on+ disabled"}));
  EXPECT_EQ(plain->set_checked(true).error(), "menu item `show` is not a check item");
  shell::Menu menu({plain, check});
  // The menu hands back the very item it was given, so a change made through the result is seen by
  // other holders.
  EXPECT_EQ(menu.find("clipboard-toggle"), check);
  EXPECT_EQ(menu.find("nothing"), nullptr);
}

TEST(Listeners, TargetsByEventAndWindow) {
  shell::ListenerRegistry registry;
  registry.listen("main", "progress", 1);
  registry.listen("main", "progress", 2);
  registry.listen("main", "progress", 2);  // once only
  registry.listen("other", "progress", 1);
  registry.listen("other", "done", 3);
  // A null filter means every window. The three distinct registrations for this event come back as
  // two entries, one per window with its ids gathered.
  auto all = registry.targets("progress", nullptr);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].webview_label, "main");
  EXPECT_EQ(all[0].ids, (std::vector<std::uint64_t>{1, 2}));
  auto only_other = registry.targets("progress", [](const std::string& w) { return w == "other"; });
  ASSERT_EQ(only_other.size(), 1u);
  EXPECT_TRUE(registry.unlisten("main", "progress", 1));
  // The second removal finds nothing and says so with false.
  EXPECT_FALSE(registry.unlisten("main", "progress", 1));
  // Drops the window's listeners for all events at once, so `done` has no target left and
  // `progress` keeps only the one in `main`.
  registry.forget_webview("other");
  EXPECT_TRUE(registry.targets("done", nullptr).empty());
  EXPECT_EQ(registry.targets("progress", nullptr).front().ids, (std::vector<std::uint64_t>{2}));
}

TEST(Origin, OnlyTheAssetSchemeOnLocalhost) {
  EXPECT_TRUE(shell::is_app_origin_url("plovarix://localhost/index.html", "plovarix"));
  EXPECT_TRUE(shell::is_app_origin_url("plovarix://localhost", "plovarix"));
  // The host may be followed by a path, a query or nothing.
  EXPECT_TRUE(shell::is_app_origin_url("plovarix://localhost?x", "plovarix"));
  // Comparing the start of the text alone would accept this one, as it begins with the right
  // scheme and host name.
  EXPECT_FALSE(shell::is_app_origin_url("plovarix://localhost.evil/", "plovarix"));
  EXPECT_FALSE(shell::is_app_origin_url("plovarix://localhost:1/", "plovarix"));
  EXPECT_FALSE(shell::is_app_origin_url("https://localhost/", "plovarix"));
  EXPECT_FALSE(shell::is_app_origin_url("about:blank", "plovarix"));
  EXPECT_FALSE(shell::is_app_origin_url("", "plovarix"));
}

TEST(AssetProtocol, PathsArePercentDecodedAndAbsolute) {
  using shell::gtk::asset_protocol_path;
  // One leading slash is dropped and the rest decoded: `%2Fhome%2Fa%20b%2Ff.ttf` becomes `/home/a
  // b/f.ttf`.
  EXPECT_EQ(asset_protocol_path("/%2Fhome%2Fa%20b%2Ff.ttf"), std::filesystem::path("/home/a b/f.ttf"));
  EXPECT_EQ(asset_protocol_path("//home/x.ttf"), std::filesystem::path("/home/x.ttf"));
  // Without its first slash this is a relative path, which is refused.
  EXPECT_EQ(asset_protocol_path("/relative.ttf"), std::nullopt);
  // `%00` decodes to a zero byte, which would end the path early in a C call.
  EXPECT_EQ(asset_protocol_path("/%2Fa%00b"), std::nullopt);
  EXPECT_EQ(asset_protocol_path(""), std::nullopt);
  // Without a name of its own a webview gets the folder `default`.
  EXPECT_EQ(shell::gtk::webview_data_dir("/d/com.plovarix.desktop", std::nullopt),
            std::filesystem::path("/d/com.plovarix.desktop/webview/default"));
  EXPECT_EQ(shell::gtk::webview_data_dir("/d/x", std::string("file-search-webview")),
            std::filesystem::path("/d/x/webview/file-search-webview"));
}

// The scope check sees canonical paths; the read refuses any link along the
// path, so a folder swapped for a link after the check serves nothing.
TEST(AssetProtocol, ReadsRegularFilesWithNoLinkAlongThePath) {
  namespace fs = std::filesystem;
  const test_support::TempDir dir("asset-read");
  const fs::path& root = dir.path();
  fs::create_directories(root / "fonts/deep");
  fs::create_directories(root / "outside");
  std::ofstream(root / "fonts/deep/a.ttf") << "font bytes";
  std::ofstream(root / "outside/secret.ttf") << "secret";
  // The two links differ in position: this one is the last part of the path, the next one a folder
  // on the way. A check of the last part alone would miss the second.
  fs::create_symlink(root / "outside/secret.ttf", root / "fonts/last-link.ttf");
  fs::create_directory_symlink(root / "outside", root / "fonts/middle-link");
  std::ofstream(root / "fonts/empty.ttf");

  struct Case {
    fs::path file;
    // No value means that the read must fail, while an empty string means a successful read of an
    // empty file.
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases = {
      {root / "fonts/deep/a.ttf", "font bytes"},
      {root / "fonts/empty.ttf", ""},
      {root / "fonts/last-link.ttf", std::nullopt},
      {root / "fonts/middle-link/secret.ttf", std::nullopt},
      {root / "fonts/deep", std::nullopt},
      {root / "fonts/missing.ttf", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = shell::gtk::read_asset_protocol_file(c.file);
    // Tests whether a value is present, not whether it has text, so the empty file takes the
    // success branch.
    if (c.bytes) {
      ASSERT_TRUE(read.has_value()) << c.file << ": " << read.error();
      EXPECT_EQ(*read, *c.bytes) << c.file;
    } else {
      EXPECT_FALSE(read.has_value()) << c.file;
    }
  }
}

// Drives the routing of calls on a headless application with two windows. The handler stands for
// the application and knows a single command. Tests may add a permission check to the router
// before they call.
class Routing : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::HeadlessOptions options;
    options.version = "3.4.0";
    app_ = shell::HeadlessApp::create(options);
    app_->create_window("main");
    app_->create_window("other");
    router_.invoke_handler = [this](shell::InvokeRequest request) {
      if (request.message.command != "app_command") {
        // The handler lets go of the resolver without answering and returns false, which leaves
        // the router to reply that the command was not found.
        request.resolver.release_unanswered();
        return false;
      }
      // Keeps the label of the window behind the calling webview, so a test can tell who the
      // handler thinks has called.
      seen_label_ = request.message.webview->window()->label();
      request.resolver.resolve_json("\"handled\"");
      return true;
    };
  }
  void TearDown() override { app_->stop_main_loop(); }

  std::string call(const std::string& window, const std::string& command, shell::InvokePayload payload = Json::object(),
                   bool local = true) {
    // Stays in place if no answer comes. The callback writes to this local by reference, so the
    // helper relies on the answer arriving before route_invoke returns.
    std::string out = "<no answer>";
    shell::route_invoke(router_, app_, app_->get_webview(window), local, command, std::move(payload), {},
                        [&](shell::InvokeResponse r) { out = answer_text(r); });
    return out;
  }

  std::shared_ptr<shell::HeadlessApp> app_;
  shell::Router router_;
  std::string seen_label_;
};

TEST_F(Routing, TheCheckComesFirstThenTheShellOrTheApplication) {
  std::vector<std::string> checked;
  router_.authorize = [&](std::string_view key, const shell::CallerInfo& caller) -> base::Status {
    // An entry reads `key@window`, with `!` added when the caller's page is not of local origin.
    checked.push_back(std::string(key) + "@" + std::string(caller.window_label) + (caller.local_origin ? "" : "!"));
    // The text of a refusal reaches the caller unchanged as the error message.
    if (key == "plugin:window|close") return base::fail("Command plugin:window|close not allowed by ACL");
    return base::ok();
  };
  EXPECT_EQ(call("other", "app_command"), "\"handled\"");
  EXPECT_EQ(seen_label_, "other");
  // Passes the check and is then declined by the application, so the reply is `not found` and not
  // a refusal.
  EXPECT_EQ(call("main", "nothing_such"), "error: Command nothing_such not found");
  EXPECT_EQ(call("main", "plugin:window|close"), "error: Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(call("main", "plugin:app|version"), "\"3.4.0\"");
  EXPECT_EQ(call("main", "plugin:app|nothing"), "error: Command plugin:app|nothing not found");
  // A plugin key without the bar names no operation and ends like an unknown command.
  EXPECT_EQ(call("main", "plugin:nobar"), "error: Command plugin:nobar not found");
  // A foreign origin is not turned away by the router itself; it is reported to the check, which
  // decides.
  EXPECT_EQ(call("main", "app_command", Json::object(), false), "\"handled\"");
  // One entry per call and in call order, including the refused and the unknown commands, so the
  // check runs before any lookup.
  EXPECT_EQ(checked, (std::vector<std::string>{"app_command@other", "nothing_such@main", "plugin:window|close@main",
                                               "plugin:app|version@main", "plugin:app|nothing@main",
                                               "plugin:nobar@main", "app_command@main!"}));
}

TEST_F(Routing, EventCommandsRegisterAndEmit) {
  // The handler number doubles as the event id in the answer, and it is what `unlisten` takes
  // later as `eventId`.
  EXPECT_EQ(call("main", "plugin:event|listen", Json{{"event", "progress"}, {"handler", 4}}), "4");
  EXPECT_EQ(call("other", "plugin:event|listen", Json{{"event", "progress"}, {"handler", 1}}), "1");
  EXPECT_EQ(call("main", "plugin:event|emit", Json{{"event", "progress"}, {"payload", {{"n", 1}}}}), "null");
  // No payload is given here, and the listener receives `null`.
  EXPECT_EQ(call("main", "plugin:event|emit_to", Json{{"target", "other"}, {"event", "progress"}}), "null");
  EXPECT_EQ(call("main", "plugin:event|unlisten", Json{{"event", "progress"}, {"eventId", 4}}), "null");
  EXPECT_EQ(call("main", "plugin:event|emit", Json{{"event", "progress"}, {"payload", 2}}), "null");
  const auto d = app_->deliveries();
  // The first emit reaches both windows, `emit_to` one, and the last emit one, as `main` has left
  // by then: 2 + 1 + 1.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].webview, "main");
  EXPECT_EQ(d[0].payload_json, "{\"n\":1}");
  EXPECT_EQ(d[1].webview, "other");
  EXPECT_EQ(d[2].webview, "other");  // emit_to reached only its window
  EXPECT_EQ(d[2].payload_json, "null");
  EXPECT_EQ(d[3].webview, "other");  // main stopped listening
  // The space in the name is refused before anything is registered.
  EXPECT_EQ(call("main", "plugin:event|listen", Json{{"event", "bad name"}, {"handler", 1}}),
            "error: invalid args `event` for command `plugin:event|listen`: only letters, digits, \"-\", \"/\", "
            "\":\" and \"_\" are allowed");
  EXPECT_EQ(call("main", "plugin:event|listen", Json{{"event", "x"}}),
            "error: invalid args `handler` for command `plugin:event|listen`: command plugin:event|listen missing "
            "required key handler");
}

TEST_F(Routing, WindowCommandsActOnTheCallingWindow) {
  EXPECT_EQ(call("other", "plugin:window|minimize"), "null");
  // No window is named in the call, so the change has to land on the caller's own and leave `main`
  // as it was.
  EXPECT_TRUE(app_->window_state("other")->minimized);
  EXPECT_FALSE(app_->window_state("main")->minimized);
  EXPECT_EQ(call("main", "plugin:window|is_maximized"), "false");
  EXPECT_EQ(call("main", "plugin:window|toggle_maximize"), "null");
  EXPECT_EQ(call("main", "plugin:window|is_maximized"), "true");
  EXPECT_EQ(call("main", "plugin:window|set_resizable", Json{{"value", false}}), "null");
  EXPECT_EQ(call("main", "plugin:window|is_resizable"), "false");
  EXPECT_EQ(call("main", "plugin:window|set_min_size", Json{{"value", {{"width", 720}, {"height", 480}}}}), "null");
  // Null is a legal value for a size limit. It leaves the minimum set just before untouched.
  EXPECT_EQ(call("main", "plugin:window|set_max_size", Json{{"value", nullptr}}), "null");
  EXPECT_EQ(app_->window_state("main")->min_size, (shell::LogicalSize{720, 480}));
  // A missing key is an error, unlike the null above.
  EXPECT_EQ(call("main", "plugin:window|set_resizable", Json::object()),
            "error: invalid args `value` for command `plugin:window|set_resizable`: command "
            "plugin:window|set_resizable missing required key value");
  // The answer is JSON text, so it is parsed before single fields are compared.
  const auto monitor = payload::parse_json(call("main", "plugin:window|current_monitor"));
  ASSERT_TRUE(monitor);
  EXPECT_EQ((*monitor)["size"], (Json{{"width", 1920}, {"height", 1080}}));
  // The work area is 40 pixels lower than the monitor, which shows that the two sizes are reported
  // separately.
  EXPECT_EQ((*monitor)["workArea"]["size"], (Json{{"width", 1920}, {"height", 1040}}));
  EXPECT_EQ((*monitor)["scaleFactor"], 1.0);
  EXPECT_EQ(call("main", "plugin:window|no_such_operation"), "error: Command plugin:window|no_such_operation not found");
}

TEST_F(Routing, DialogsOnlyWithThePluginAndABackendThatHasThem) {
  // With the plugin switched off the command looks like one that does not exist.
  EXPECT_EQ(call("main", "plugin:dialog|message", Json{{"message", "hi"}}),
            "error: Command plugin:dialog|message not found");
  router_.dialog_plugin = true;
  // Now the command is known, but the headless backend has no dialogs to show, and the caller gets
  // an error instead of waiting.
  EXPECT_EQ(call("main", "plugin:dialog|message", Json{{"message", "hi"}}), "error: native dialogs are not available");
  // Closing a dialog without choosing counts as the declining button of its set.
  EXPECT_EQ(shell::dismissed_answer(shell::MessageButtons::OkCancel), "Cancel");
  EXPECT_EQ(shell::dismissed_answer(shell::MessageButtons::YesNo), "No");
}

TEST(Headless, ExitRequestsGoThroughTheRunHandler) {
  auto app = shell::HeadlessApp::create();
  int held = 0;
  std::vector<std::string> seen;
  app->set_run_event_handler([&](shell::AppHandle&, shell::RunEvent& event) {
    if (event.kind == shell::RunEventKind::ExitRequested) {
      // -1 stands for a request that carries no code.
      seen.push_back("requested " + std::to_string(event.exit_request->code().value_or(-1)));
      // Only the first request is held back; the counter lets the second one through.
      if (held++ == 0) event.exit_request->prevent_exit();
    } else if (event.kind == shell::RunEventKind::Exit) {
      seen.push_back("exit");
    }
  });
  app->request_exit(4);
  // A short wait is enough to show that the application is still running after the prevented
  // request.
  EXPECT_FALSE(app->wait_for_exit(100ms));
  app->request_exit(5);
  // The code comes from the request that went through, not from the earlier one with 4.
  EXPECT_EQ(app->wait_for_exit(2s), 5);
  // The final event follows only the request that was not prevented, so `exit` appears once.
  EXPECT_EQ(seen, (std::vector<std::string>{"requested 4", "requested 5", "exit"}));
  app->stop_main_loop();
}

TEST(Headless, ClosedWindowsAreDestroyedUnlessPrevented) {
  auto app = shell::HeadlessApp::create();
  std::vector<std::string> seen;
  app->set_window_event_handler([&](shell::Window& w, const shell::WindowEvent& e) {
    if (e.kind == shell::WindowEventKind::CloseRequested) {
      seen.push_back("close " + w.label());
      // Preventing acts on the request carried by the event, so it must be done inside the
      // handler.
      if (w.label() == "kept") e.close->prevent_close();
    }
    if (e.kind == shell::WindowEventKind::Destroyed) seen.push_back("destroyed " + w.label());
  });
  auto kept = app->create_window("kept");
  auto gone = app->create_window("gone");
  // Registered so that the test can see the listeners go together with their window.
  app->listeners().listen("gone", "x", 1);
  // Closing reports success even when the handler keeps the window, so the result does not tell
  // whether it is gone.
  ASSERT_TRUE(kept->close());
  ASSERT_TRUE(gone->close());
  EXPECT_TRUE(app->get_window("kept"));
  EXPECT_FALSE(app->get_window("gone"));
  EXPECT_TRUE(app->listeners().targets("x", nullptr).empty());
  // The handle outlives its window. Calls on it return an error that names the window.
  EXPECT_EQ(gone->show().error(), "window `gone` is gone");
  EXPECT_EQ(seen, (std::vector<std::string>{"close kept", "close gone", "destroyed gone"}));
  app->stop_main_loop();
}

TEST(Headless, HotKeysRegisterOnceAndReachTheirHandler) {
  auto app = shell::HeadlessApp::create();
  auto* keys = app->global_shortcuts();
  ASSERT_NE(keys, nullptr);
  // Modifiers are flags joined with a bitwise or; the key itself is a separate character.
  const shell::Hotkey key{shell::Hotkey::kControl | shell::Hotkey::kShift, 'c'};
  std::vector<shell::HotkeyState> states;
  ASSERT_TRUE(keys->register_hotkey(key, [&](shell::AppHandle&, const shell::Hotkey&, shell::HotkeyState s) {
    states.push_back(s);
  }));
  // A key that is taken is refused, and the first handler stays in force, as the recorded states
  // below show.
  EXPECT_FALSE(keys->register_hotkey(key, nullptr));
  EXPECT_TRUE(keys->is_registered(key));
  // The result tells whether the key was registered at the time of the press.
  EXPECT_TRUE(app->press_hotkey(key, shell::HotkeyState::Pressed));
  EXPECT_TRUE(app->press_hotkey(key, shell::HotkeyState::Released));
  EXPECT_EQ(states, (std::vector<shell::HotkeyState>{shell::HotkeyState::Pressed, shell::HotkeyState::Released}));
  ASSERT_TRUE(keys->unregister_hotkey(key));
  // After removal a press finds no handler, and a second removal fails.
  EXPECT_FALSE(app->press_hotkey(key, shell::HotkeyState::Pressed));
  EXPECT_FALSE(keys->unregister_hotkey(key));
  app->stop_main_loop();
}

}  // namespace
