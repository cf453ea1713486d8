// The quick_screenshot multiplexer as the pages meet it, through the probe
// library over a headless shell: who may call what, the page context and
// "navigate". No display is needed: nothing here captures.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/ipc/bodies/quick_screenshot.h"
#include "app/ipc/bodies/shortcut_wiring.h"
#include "app/services/services.h"
#include "native_runtime/quick_screenshot/state.h"
#include "native_runtime/shortcuts/shortcut.h"
#include "payload/json.h"
#include "probe.h"
#include "shell/shortcuts.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

using payload::Json;

// Each test gets a fresh home folder and its own headless probe. Requests go in as a line of JSON
// and answers are parsed back from the text written, so a test sees what crosses the wire and not
// the handlers' C++ values. State lives as long as the probe: within one test, calls build on each
// other and their order matters.
class QuickScreenshotDispatch : public ::testing::Test {
 protected:
  // The lines one call wrote: events first, then the answer.
  std::vector<Json> call(const std::string& window, const Json& request) {
    // Without this, lines from earlier calls would be counted as this one's. The text stays in
    // out_ until the next call, so a test can still look at the raw output after the parsed lines
    // come back.
    out_.str("");
    Json line{{"window", window}, {"command", "quick_screenshot"}, {"args", {{"request", request}}}};
    probe_.handle_line(line.dump());
    std::vector<Json> lines;
    std::istringstream in(out_.str());
    for (std::string text; std::getline(in, text);) lines.push_back(Json::parse(text));
    return lines;
  }
  // Relies on the answer being the last line, after any events; back() also needs at least one
  // line to have been written.
  Json answer(const std::string& window, const Json& request) { return call(window, request).back(); }
  static std::vector<Json> events(const std::vector<Json>& lines) {
    std::vector<Json> out;
    for (const auto& line : lines) {
      if (line.contains("event")) out.push_back(line);
    }
    return out;
  }
  static Json error(const std::string& text) { return Json{{"error", text}}; }

  // The order of these three members matters: probe_ takes the environment of home_ and a
  // reference to out_, so both must be built before it and destroyed after it.
  test_support::TempHome home_{"screenshot-dispatch"};
  std::ostringstream out_;
  ipc_probe::Probe probe_{out_, ipc_probe::ProbeOptions{.env = &home_.env()}};
};

TEST_F(QuickScreenshotDispatch, CallerClasses) {
  struct Case {
    const char* window;
    Json request;
    Json expected;
  };
  // All rows run on one probe, in this order. They separate a refused caller or unknown action
  // ("forbidden"; names are case-sensitive, so "Preferences" is not "preferences") from a
  // malformed request ("invalid-request": a bare string, or an action that is a number). The
  // toast's boot is "expired" because no feedback has been given yet.
  const Case cases[] = {
      {"screenshot-toast", {{"action", "metadata"}}, error("screenshot:forbidden")},
      {"screenshot-history-menu", {{"action", "boot"}}, error("screenshot:forbidden")},
      {"screenshot-history-menu", {{"action", "metadata"}}, Json{{"ok", {{"context", nullptr}}}}},
      {"main", {{"action", "copy"}}, error("screenshot:forbidden")},
      {"main", {{"action", "Preferences"}}, error("screenshot:forbidden")},
      {"screenshot-viewer-3", {{"action", "boot"}}, error("screenshot:forbidden")},
      {"other", {{"action", "boot"}}, error("screenshot:forbidden")},
      {"main", Json("boot"), error("screenshot:invalid-request")},
      {"main", {{"action", 5}}, error("screenshot:invalid-request")},
      {"main", {{"action", "boot"}}, Json{{"ok", {{"context", nullptr}, {"role", "history"}}}}},
      {"screenshot-capture", {{"action", "boot"}}, Json{{"ok", {{"context", nullptr}, {"prepared", true}, {"role", "capture"}}}}},
      {"screenshot-toast", {{"action", "boot"}}, error("screenshot:expired")},
      {"main",
       {{"action", "preferences"}},
       Json{{"ok", {{"error", nullptr}, {"history", false}, {"registered", nullptr}, {"shortcut", "Alt+Q"}}}}},
  };
  // EXPECT and not ASSERT, so one wrong row doesn't hide the rest; the streamed window and request
  // tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(answer(c.window, c.request), c.expected) << c.window << " " << c.request;
}

TEST_F(QuickScreenshotDispatch, SessionMustBeAWholeNumberOfTheCurrentCapture) {
  // No capture has been started, so there is no session to match. Values of the wrong type or
  // range, such as 1.5, "1" or null, get the same "expired" as a number that fits no capture, not
  // "invalid-request".
  for (const Json& session : {Json(-1), Json(1.5), Json(0), Json("1"), Json(nullptr)}) {
    EXPECT_EQ(answer("screenshot-capture", {{"action", "cancel"}, {"session", session}}), error("screenshot:expired"))
        << session;
    EXPECT_EQ(answer("screenshot-capture", {{"action", "ready"}, {"session", session}}), error("screenshot:expired"))
        << session;
  }
}

TEST_F(QuickScreenshotDispatch, ContextSizeAndChangeNotice) {
  call("screenshot-viewer-window", {{"action", "boot"}});  // a window that is no screenshot window
  // {"context":{"lang":"<pad>"}} as the page sends it: the context's JSON text
  // is what the limit counts.
  auto context_of = [](std::size_t bytes) {
    // The frame is 11 bytes, so 4096 gives 4085 letters of padding. A size below 11 would wrap
    // around in the unsigned subtraction.
    const std::string frame = R"({"lang":""})";
    return Json{{"lang", std::string(bytes - frame.size(), 'a')}};
  };
  // Checks the helper itself first: the two limit tests below mean nothing if the dumped text is
  // not exactly as long as asked.
  EXPECT_EQ(context_of(4096).dump().size(), 4096u);
  // One byte over is refused and 4096 is accepted, so the limit is inclusive. The refused context
  // comes first and must leave nothing stored, or the next call might not count as a change.
  EXPECT_EQ(answer("main", {{"action", "context"}, {"context", context_of(4097)}}), error("screenshot:invalid-request"));
  auto first = call("main", {{"action", "context"}, {"context", context_of(4096)}});
  EXPECT_EQ(first.back(), Json({{"ok", nullptr}}));
  const auto changed = events(first);
  ASSERT_EQ(changed.size(), 1u);  // only "screenshot-viewer-window" and "main" exist; one is a screenshot window
  EXPECT_EQ(changed[0]["event"], "screenshot-context-changed");
  EXPECT_EQ(changed[0]["target"], "screenshot-viewer-window");
  // The same context a second time is accepted silently: the notice follows a change, not each
  // call.
  EXPECT_TRUE(events(call("main", {{"action", "context"}, {"context", context_of(4096)}})).empty());

  // Read back through another window, the context has gained "appearance" and "vision", which the
  // page didn't send. That is why only "lang" is compared with the original.
  auto stored = answer("screenshot-history", {{"action", "metadata"}});
  EXPECT_EQ(stored["ok"]["context"]["lang"], context_of(4096)["lang"]);
  EXPECT_TRUE(stored["ok"]["context"]["appearance"].is_object());
  EXPECT_TRUE(stored["ok"]["context"]["vision"].is_null());
}

TEST_F(QuickScreenshotDispatch, Navigate) {
  // Of the two accepted targets only "support" is passed on to the main window as an event; "main"
  // below answers ok with no event at all.
  auto support = call("screenshot-history", {{"action", "navigate"}, {"target", "support"}});
  EXPECT_EQ(support.back(), Json({{"ok", nullptr}}));
  const auto emitted = events(support);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0], Json({{"event", "screenshot-navigate"}, {"target", "main"}, {"payload", "support"}}));

  auto main = call("screenshot-history", {{"action", "navigate"}, {"target", "main"}});
  EXPECT_EQ(main.back(), Json({{"ok", nullptr}}));
  EXPECT_TRUE(events(main).empty());

  // Three ways to fail: a window that may not navigate and a target that is not on the list are
  // both "forbidden", while a missing target is "invalid-request".
  EXPECT_EQ(answer("screenshot-capture", {{"action", "navigate"}, {"target", "support"}}), error("screenshot:forbidden"));
  EXPECT_EQ(answer("screenshot-history", {{"action", "navigate"}, {"target", "elsewhere"}}), error("screenshot:forbidden"));
  EXPECT_EQ(answer("screenshot-history", {{"action", "navigate"}}), error("screenshot:invalid-request"));
}

TEST_F(QuickScreenshotDispatch, FeedbackKindsAndTheToastsMessage) {
  // Neither refused call uses up a revision: the first accepted feedback below still gets revision
  // 1.
  EXPECT_EQ(answer("screenshot-history", {{"action", "feedback"}, {"kind", "deleted"}}), error("screenshot:invalid-request"));
  EXPECT_EQ(answer("screenshot-history", {{"action", "feedback"}}), error("screenshot:invalid-request"));
  EXPECT_EQ(answer("screenshot-history", {{"action", "feedback"}, {"kind", "orderSaved"}}), Json({{"ok", nullptr}}));
  // The first toast makes its window; its page then asks for the message.
  ASSERT_TRUE(probe_.app().window_state("screenshot-toast"));
  // With no context sent, the feedback still carries a language, "zh", while "context" itself is
  // null.
  EXPECT_EQ(answer("screenshot-toast", {{"action", "boot"}}),
            Json({{"ok", {{"context", nullptr}, {"feedback", {{"kind", "orderSaved"}, {"lang", "zh"}, {"revision", 1}}}}}}));
  // A later one tells the loaded page, in the event's own key order.
  auto second = call("screenshot-history", {{"action", "feedback"}, {"kind", "saved"}});
  // Key order is checked on the raw text that call() left in out_, before parsing can play a part.
  // It has to come before the next call, which clears the buffer.
  EXPECT_NE(out_.str().find(R"("payload":{"revision":2,"kind":"saved","lang":"zh"})"), std::string::npos) << out_.str();
  ASSERT_EQ(events(second).size(), 1u);
  EXPECT_EQ(events(second)[0]["event"], "desktop-feedback");
  EXPECT_EQ(events(second)[0]["payload"], Json({{"revision", 2}, {"kind", "saved"}, {"lang", "zh"}}));
  // An older revision's answer does nothing.
  EXPECT_EQ(answer("screenshot-toast", {{"action", "feedback-ready"}, {"revision", 1}}), Json({{"ok", nullptr}}));
  // A stale revision is a harmless ok, but a missing one is a malformed request.
  EXPECT_EQ(answer("screenshot-toast", {{"action", "feedback-ready"}}), error("screenshot:invalid-request"));
}

// The history-window, shortcut and menu rows answer one text until they are built.
TEST_F(QuickScreenshotDispatch, HistoryRowsOnlyForTheirOwnWindows) {
  struct Case {
    const char* window;
    const char* action;
  };
  // Each pair is a known action from a window that may not use it. The requests carry no other
  // fields, which shows the caller is checked before the arguments: "configure" without
  // preferences is "forbidden" here but "invalid-request" when the main window sends it.
  const Case cases[] = {
      {"screenshot-history", "configure"},     {"screenshot-history", "set-shortcut"}, {"main", "expand"},
      {"main", "history-menu"},                {"screenshot-capture", "hide-history"}, {"main", "close-history"},
      {"screenshot-history", "menu-select"},   {"screenshot-history-menu", "expand"},  {"main", "menu-ready"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(c.window, {{"action", c.action}}), error("screenshot:forbidden")) << c.window << " " << c.action;
  }
}

// The main window's shortcut and preference rows over the headless shell's hot keys.
class ScreenshotPreferencesDispatch : public QuickScreenshotDispatch {
 protected:
  // The parse result is dereferenced unchecked, so the text must be a valid shortcut. The
  // conversion is the program's own, so the key compares equal to the one it registers.
  static shell::Hotkey key(std::string_view text) {
    return app::ipc::bodies::hotkey_for(*native_runtime::shortcuts::parse_shortcut_grammar(text));
  }
  // Asks the hot key registry itself, so a test can tell a key really held from one the answer
  // merely reports.
  bool held(std::string_view text) { return probe_.app().global_shortcuts()->is_registered(key(text)); }
  std::filesystem::path file() const { return home_.product_data() / "quick-screenshot.json"; }
  // The file's exact text, so the tests also pin its key order and its lack of spaces.
  std::string stored() const { return test_support::read_text(file()); }
  Json set(const Json& shortcut) { return answer("main", {{"action", "set-shortcut"}, {"shortcut", shortcut}}); }
  Json configure(Json preferences, bool update = false) {
    return answer("main", {{"action", "configure"}, {"preferences", std::move(preferences)}, {"updateShortcut", update}});
  }
  // "shortcut" is the stored choice and "registered" the one in force. A null "registered" beside
  // a set "shortcut" means the choice was kept but the key is not held.
  static Json reply(Json shortcut, Json registered, Json error, bool history = false) {
    return Json{{"ok", {{"error", error}, {"history", history}, {"registered", registered}, {"shortcut", shortcut}}}};
  }
};

TEST_F(ScreenshotPreferencesDispatch, SetShortcut) {
  // A shortcut that clashes with input methods is still saved and announced; only the registration
  // is left out, with the reason in "error". call() is used here because answer() would drop the
  // event.
  auto input = call("main", {{"action", "set-shortcut"}, {"shortcut", "Ctrl+Space"}});
  EXPECT_EQ(input.back(), reply("Ctrl+Space", nullptr, "shortcut:input-method"));
  EXPECT_EQ(events(input), Json::array({{{"event", "screenshot-preferences-changed"}, {"target", "main"}, {"payload", nullptr}}}));
  EXPECT_EQ(stored(), R"({"shortcut":"Ctrl+Space","history":false})");

  // An unacceptable shortcut, in contrast, fails the whole call and leaves the file as it was.
  EXPECT_EQ(set("Shift+F1"), error("shortcut:invalid"));
  EXPECT_EQ(stored(), R"({"shortcut":"Ctrl+Space","history":false})");

  // Spaces and tabs around the text are trimmed before it is stored and registered.
  EXPECT_EQ(set(" Alt+W\t"), reply("Alt+W", "Alt+W", nullptr));
  EXPECT_TRUE(held("Alt+W"));

  // Another owner in this program holds the key.
  ASSERT_TRUE(probe_.app().global_shortcuts()->register_hotkey(key("Alt+F7"), nullptr));
  // A taken key is saved as the user's choice all the same, and the previous key, Alt+W, is given
  // up, so no capture shortcut is in force afterwards.
  EXPECT_EQ(set("Alt+F7"), reply("Alt+F7", nullptr, "screenshot:shortcut-conflict"));
  EXPECT_FALSE(held("Alt+W"));
  EXPECT_EQ(stored(), R"({"shortcut":"Alt+F7","history":false})");
  // The conflict is remembered: a later read reports it too, not just the call that ran into it.
  EXPECT_EQ(answer("main", {{"action", "preferences"}}), reply("Alt+F7", nullptr, "screenshot:shortcut-conflict"));

  // Takes Alt+W again, so that the next step has a held key to release.
  EXPECT_EQ(set("Alt+W"), reply("Alt+W", "Alt+W", nullptr));
  // Anything that isn't a string clears the shortcut here, whereas "configure" rejects the same 5
  // as an invalid request.
  EXPECT_EQ(set(5), reply(nullptr, nullptr, nullptr));
  EXPECT_FALSE(held("Alt+W"));
  EXPECT_EQ(stored(), R"({"shortcut":null,"history":false})");

  // With global shortcuts switched off, the choice is accepted without an error but the key is not
  // registered. This comes last because the switch stays off for the rest of the test.
  test_support::write_text(home_.product_data() / "global-shortcuts.json", "false");
  EXPECT_EQ(set("Alt+E"), reply("Alt+E", nullptr, nullptr));
  EXPECT_FALSE(held("Alt+E"));
}

TEST_F(ScreenshotPreferencesDispatch, AFailedSaveRestoresTheStoredShortcut) {
  ASSERT_EQ(set("Alt+W"), reply("Alt+W", "Alt+W", nullptr));
  // A folder in the file's place: the replacement fails, loading gives the defaults.
  std::filesystem::remove(file());
  // The child "x" keeps the folder from being empty, so a file cannot be renamed over it.
  std::filesystem::create_directories(file() / "x");
  EXPECT_EQ(set("Alt+E"), error("screenshot:storage-failed"));
  // Going back follows what loading yields at that moment, not the key held before: the unreadable
  // file gives the default Alt+Q, so Alt+W is not taken again.
  EXPECT_TRUE(held("Alt+Q"));
  EXPECT_FALSE(held("Alt+E"));
  EXPECT_FALSE(held("Alt+W"));
}

TEST_F(ScreenshotPreferencesDispatch, Configure) {
  // Blank text counts as no shortcut: three spaces are stored as null.
  EXPECT_EQ(configure({{"shortcut", "   "}, {"history", false}}), reply(nullptr, nullptr, nullptr));
  EXPECT_EQ(stored(), R"({"shortcut":null,"history":false})");

  // 65 characters in all. "configure" has its own error text for a bad shortcut, unlike the
  // "shortcut:invalid" of "set-shortcut".
  const std::string long_text = "Ctrl+" + std::string(60, 'Q');
  EXPECT_EQ(configure({{"shortcut", long_text}}), error("screenshot:shortcut-invalid"));
  EXPECT_EQ(configure({{"shortcut", 5}}), error("screenshot:invalid-request"));
  EXPECT_EQ(answer("main", {{"action", "configure"}}), error("screenshot:invalid-request"));
  EXPECT_EQ(configure({{"shortcut", "Alt+Shift+Q"}}), reply("Alt+Shift+Q", "Alt+Shift+Q", nullptr));
  EXPECT_TRUE(held("Alt+Shift+Q"));

  // Without a monitor the bubble cannot be made: everything goes back.
  auto& state = *probe_.app().states().get<native_runtime::quick_screenshot::ScreenshotState>();
  // Set by hand to a value that a successful change would clear, so the check below can tell
  // whether it was put back.
  state.history_suppressed = true;
  // This request names no shortcut and so also asks for the default, Alt+Q. After the failure
  // Alt+Shift+Q must be held and Alt+Q free, or the change was only half undone.
  EXPECT_EQ(configure({{"history", true}}), error("screenshot:window-failed"));
  EXPECT_TRUE(held("Alt+Shift+Q"));
  EXPECT_FALSE(held("Alt+Q"));
  EXPECT_TRUE(state.history_suppressed);
  EXPECT_EQ(stored(), R"({"shortcut":"Alt+Shift+Q","history":false})");

  // A missing shortcut is the default one.
  EXPECT_EQ(configure(Json::object()), reply("Alt+Q", "Alt+Q", nullptr));
  EXPECT_FALSE(held("Alt+Shift+Q"));
  EXPECT_FALSE(state.history_suppressed);

  // Unchanged text: nothing to register; a taken key fails the change.
  EXPECT_EQ(configure({{"shortcut", "Alt+Q"}}), reply("Alt+Q", "Alt+Q", nullptr));
  ASSERT_TRUE(probe_.app().global_shortcuts()->register_hotkey(key("Alt+F7"), nullptr));
  // Unlike "set-shortcut", which saves a conflicting choice, "configure" refuses it as a whole and
  // the file keeps Alt+Q.
  EXPECT_EQ(configure({{"shortcut", "Alt+F7"}}), error("screenshot:shortcut-conflict"));
  EXPECT_EQ(stored(), R"({"shortcut":"Alt+Q","history":false})");
}

TEST_F(ScreenshotPreferencesDispatch, TheGlobalSwitchReleasesAndRestoresTheCaptureShortcut) {
  // The services must be filled in and installed before init_screenshot_state, after which the
  // default shortcut is expected to be held.
  auto services = std::make_shared<app::services::DesktopServices>(app::services::stand_in_services());
  app::ipc::bodies::install_quick_screenshot_services(*services);
  app::services::install_services(probe_.app(), services);
  services->init_screenshot_state(probe_.app());
  ASSERT_TRUE(held("Alt+Q"));
  // A command of its own and not a quick_screenshot request, so call() can't send it. It answers
  // with the raw output, in which the tests look for the new value.
  auto toggle = [this](bool value) {
    out_.str("");
    probe_.handle_line(Json{{"window", "main"}, {"command", "set_global_shortcuts_enabled"}, {"args", {{"value", value}}}}.dump());
    return out_.str();
  };
  EXPECT_NE(toggle(false).find(R"({"ok":false})"), std::string::npos);
  EXPECT_FALSE(held("Alt+Q"));
  // Switching off releases the key but keeps the choice, which is how switching on again knows
  // what to register.
  EXPECT_EQ(answer("main", {{"action", "preferences"}}), reply("Alt+Q", nullptr, nullptr));
  EXPECT_NE(toggle(true).find(R"({"ok":true})"), std::string::npos);
  EXPECT_TRUE(held("Alt+Q"));
  EXPECT_EQ(answer("main", {{"action", "preferences"}}), reply("Alt+Q", "Alt+Q", nullptr));
}

// The history menu's own rows, on a menu record as an opening leaves it.
class HistoryMenuDispatch : public QuickScreenshotDispatch {
 protected:
  // The preferences are written before the first request, with history on, because a menu is
  // refused while history is off. Preparing makes the menu's window but opens no menu: "menu-boot"
  // still answers null until open() is called.
  void SetUp() override {
    std::filesystem::create_directories(home_.product_data());
    test_support::write_text(home_.product_data() / "quick-screenshot.json", R"({"shortcut":null,"history":true})");
    ASSERT_EQ(answer("screenshot-history", {{"action", "prepare-history-menu"}}), Json({{"ok", nullptr}}));
    ASSERT_TRUE(probe_.app().window_state("screenshot-history-menu"));
  }
  native_runtime::quick_screenshot::ScreenshotState& state() {
    return *probe_.app().states().get<native_runtime::quick_screenshot::ScreenshotState>();
  }
  // Puts a menu record in place directly, replacing one that is still open. It starts out not
  // ready, so a test must call ready() with the same token before a choice can be accepted. The
  // record is shared state and is written and read under its mutex.
  void open(std::optional<std::int64_t> id, std::string kind, std::uint64_t token) {
    native_runtime::quick_screenshot::HistoryMenuState menu;
    menu.entry_id = id;
    menu.kind = std::move(kind);
    menu.token = token;
    std::lock_guard lock(state().mutex);
    state().record.menu = menu;
  }
  bool menu_open() {
    std::lock_guard lock(state().mutex);
    return state().record.menu.has_value();
  }
  Json menu(Json request) { return answer("screenshot-history-menu", std::move(request)); }
  Json select(std::uint64_t token, const char* choice) {
    return menu({{"action", "menu-select"}, {"token", token}, {"selected", choice}});
  }
  Json ready(std::uint64_t token) { return menu({{"action", "menu-ready"}, {"token", token}}); }
  static Json ok() { return Json{{"ok", nullptr}}; }
};

TEST_F(HistoryMenuDispatch, BootReadyAndChoices) {
  EXPECT_EQ(menu({{"action", "menu-boot"}}), Json({{"ok", {{"context", nullptr}, {"menu", nullptr}}}}));
  open(7, "text", 3);
  EXPECT_EQ(menu({{"action", "menu-boot"}}),
            Json({{"ok",
                   {{"context", nullptr},
                    {"menu",
                     {{"entryId", 7}, {"expanded", false}, {"kind", "text"}, {"ready", false}, {"recording", false},
                      {"token", 3}}}}}}));
  // Even with the right token, a choice is refused until the page has reported ready.
  EXPECT_EQ(select(3, "phrase-add"), error("screenshot:forbidden"));  // not ready yet
  EXPECT_EQ(ready(4), error("screenshot:expired"));
  EXPECT_TRUE(menu_open());  // a failed ready closes only the menu of its own token
  open(7, "text", 5);
  EXPECT_EQ(ready(5), ok());
  EXPECT_TRUE(probe_.app().window_state("screenshot-history-menu")->visible);
  // While a menu is open, a wrong token and a choice its kind doesn't offer are both "forbidden",
  // and neither closes it.
  EXPECT_EQ(select(4, "phrase-add"), error("screenshot:forbidden"));
  EXPECT_EQ(select(5, "phrase-edit"), error("screenshot:forbidden"));
  EXPECT_TRUE(menu_open());
  // An accepted choice is handed to the history window together with the entry's id and kind, and
  // the menu closes. Sending it again then finds no menu and gets "expired".
  auto chosen = call("screenshot-history-menu", {{"action", "menu-select"}, {"token", 5}, {"selected", "phrase-add"}});
  EXPECT_EQ(chosen.back(), ok());
  EXPECT_EQ(events(chosen), Json::array({{{"event", "screenshot-history-action"},
                                          {"target", "screenshot-history"},
                                          {"payload", {{"action", "phrase-add"}, {"id", 7}, {"kind", "text"}}}}}));
  EXPECT_FALSE(menu_open());
  EXPECT_EQ(select(5, "phrase-add"), error("screenshot:expired"));

  struct Case {
    const char* kind;
    const char* choice;
    bool accepted;
  };
  const Case cases[] = {{"image", "phrase-add", false}, {"phrase", "note", false}, {"files", "note", true}};
  std::uint64_t token = 10;
  for (const auto& c : cases) {
    // Tokens run 11, 12, 13. Each row needs a new record and its own ready, since an accepted
    // choice closes the menu and a refused one leaves the old menu open.
    open(8, c.kind, ++token);
    ASSERT_EQ(ready(token), ok());
    EXPECT_EQ(select(token, c.choice), c.accepted ? ok() : error("screenshot:forbidden")) << c.kind << " " << c.choice;
    EXPECT_EQ(menu_open(), !c.accepted) << c.kind;
  }
}

TEST_F(HistoryMenuDispatch, Dismissals) {
  // A menu without an entry, and not made ready: dismissing needs neither, only the matching
  // token.
  open(std::nullopt, "", 20);
  EXPECT_EQ(menu({{"action", "menu-dismiss"}, {"token", 19}}), error("screenshot:expired"));
  EXPECT_TRUE(menu_open());
  EXPECT_EQ(menu({{"action", "menu-dismiss"}, {"token", 20}, {"focusParent", true}}), ok());
  EXPECT_FALSE(menu_open());
  EXPECT_EQ(menu({{"action", "menu-dismiss"}, {"token", 20}}), error("screenshot:expired"));

  open(std::nullopt, "", 21);
  // The history window can dismiss the menu without knowing its token.
  EXPECT_EQ(answer("screenshot-history", {{"action", "dismiss-history-menu"}}), ok());
  EXPECT_FALSE(menu_open());

  // A capture in progress or history switched off: the menu never shows.
  open(std::nullopt, "", 22);
  state().capture_busy = true;
  // The token is right this time, so the failed ready also closes the menu; a ready with a wrong
  // token leaves it open.
  EXPECT_EQ(ready(22), error("screenshot:expired"));
  EXPECT_FALSE(menu_open());
  // Reset so that the next refusal can come only from the history preference.
  state().capture_busy = false;
  // Changed on disk behind the program's back: the new value takes effect at the next ready, with
  // no request to announce it.
  test_support::write_text(home_.product_data() / "quick-screenshot.json", R"({"shortcut":null,"history":false})");
  open(std::nullopt, "", 23);
  EXPECT_EQ(ready(23), error("screenshot:expired"));
  EXPECT_FALSE(menu_open());
}

TEST_F(ScreenshotPreferencesDispatch, ClosingTheBubbleWhoseSaveFailsChangesNothing) {
  // No preferences have been saved in this home yet, so the folder takes the place of a file that
  // doesn't exist.
  std::filesystem::create_directories(file() / "x");
  EXPECT_EQ(answer("screenshot-history", {{"action", "close-history"}}), error("screenshot:storage-failed"));
  // The flag must change only once the save has worked; otherwise the bubble would be suppressed
  // while the preferences still said something else.
  EXPECT_FALSE(probe_.app().states().get<native_runtime::quick_screenshot::ScreenshotState>()->history_suppressed);
  // remove_all, because plain remove fails on a folder that isn't empty.
  std::filesystem::remove_all(file());
  EXPECT_EQ(answer("screenshot-history", {{"action", "close-history"}}), Json({{"ok", nullptr}}));
  // The save writes the whole set of preferences, so the default Alt+Q lands in the file though no
  // call ever set it.
  EXPECT_EQ(stored(), R"({"shortcut":"Alt+Q","history":false})");
  EXPECT_TRUE(probe_.app().states().get<native_runtime::quick_screenshot::ScreenshotState>()->history_suppressed);
}

}  // namespace
