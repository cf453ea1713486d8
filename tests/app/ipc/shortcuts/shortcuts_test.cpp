// The shortcut and picker commands on the headless shell, as the page meets
// them: the start-up registration, the checks, the program-wide switch and
// its event, the picker shortcut's answers and files, and a key press that
// reaches the opening routine.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/ipc/bodies/desktop_services.h"
#include "app/ipc/harness.h"
#include "app/services/services.h"
#include "payload/read.h"
#include "shell/main_thread.h"
#include "shell/shortcuts.h"
#include "support/eventually.h"
#include "support/file_text.h"

namespace {

using namespace ipc_test;
using payload::Json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The key symbol is the lower-case c although Shift is part of the shortcut: Shift is carried by
// the modifier mask, not by the symbol.
const shell::Hotkey kPickerKey{shell::Hotkey::kControl | shell::Hotkey::kShift, XK_c};

using test_support::read_text;

// Each test gets its own home and its own headless application, with the start-up registration
// already done. The tests compare what a command answers with what the shell really holds and with
// the files in the home.
class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The start-up the assembly wires.
    auto services = app::services::stand_in_services();
    // The shortcut bodies have to be put into the table of services before the next line calls one
    // of them.
    app::ipc::bodies::install_shortcut_services(services);
    services.init_screen_picker_shortcut(h.app());
  }
  std::string call(const std::string& window, const std::string& command, Json args = Json::object()) {
    // A refusal comes back as text of the form "<error: ...>", so one string comparison covers
    // both answers and errors.
    return json_of(h.call(window, command, std::move(args)).response);
  }
  std::string call(const std::string& command, Json args = Json::object()) { return call("main", command, args); }
  // Asks the shell's own registry, so a test can catch a command that reports a registration it
  // did not make.
  bool holds(const shell::Hotkey& key) { return h.app().global_shortcuts()->is_registered(key); }
  fs::path product_data() const { return home_.product_data(); }

  // A home of this test's own, without a display.
  test_support::TempHome home_{"shortcuts-test"};
  // home_ must stay declared before h: members are initialised in the order of declaration, and
  // the harness takes the address of the home's Env. Destruction runs the other way round, so the
  // Env also outlives the harness.
  Harness h{true, "/nonexistent/plovarix-test-data", &home_.env()};
};

TEST_F(Shortcuts, StartUpRegistersTheDefaultPickerShortcut) {
  // The answer is compared as raw text, so the order of its fields is checked as well.
  EXPECT_EQ(call("get_screen_picker_shortcut"),
            R"({"value":"Ctrl+Shift+C","default":"Ctrl+Shift+C","enabled":true,"registered":"Ctrl+Shift+C","error":false})");
  EXPECT_TRUE(holds(kPickerKey));
  EXPECT_EQ(call("shortcut_registration_status"), "true");
  // Using the default writes nothing; the data directory appears only once a setting is changed.
  EXPECT_FALSE(fs::exists(product_data()));
}

TEST_F(Shortcuts, CheckAnswersOnlyMain) {
  struct Case {
    const char* shortcut;
    const char* answer;
  };
  // The cases are separate refusals: keys of input methods, the key the picker holds, and text
  // that is no valid shortcut. "shift+ctrl+C" finds the picker's key too, so neither the order nor
  // the case of the modifiers matters. F5 alone is invalid, while Alt+F6 is free.
  for (const Case c : {Case{"Alt+F6", "null"}, Case{"Shift+Space", "<error: shortcut:input-method>"},
                       Case{"Ctrl+Space", "<error: shortcut:input-method>"},
                       Case{"Ctrl+Shift+C", "<error: shortcut:in-use>"}, Case{"shift+ctrl+C", "<error: shortcut:in-use>"},
                       Case{"F5", "<error: shortcut:invalid>"}, Case{"Win+S", "<error: shortcut:invalid>"}}) {
    EXPECT_EQ(call("check_global_shortcut", {{"shortcut", c.shortcut}}), c.answer) << c.shortcut;
  }
  EXPECT_EQ(call("screenshot-history", "check_global_shortcut", {{"shortcut", "Alt+F6"}}),
            "<error: shortcut:unavailable>");
  // Checking a free key must not leave it registered.
  EXPECT_FALSE(holds(shell::Hotkey{shell::Hotkey::kAlt, XK_F6}));
}

TEST_F(Shortcuts, SwitchingOffReleasesTheGrabsAndTellsMain) {
  EXPECT_EQ(call("color-picker-overlay", "set_global_shortcuts_enabled", {{"value", false}}),
            "<error: shortcut:unavailable>");
  // The refused call from another window has changed nothing: the key is still held and no file
  // was written.
  EXPECT_TRUE(holds(kPickerKey));
  EXPECT_FALSE(fs::exists(product_data()));
  // The value in force returns at once: no file, no event.
  EXPECT_EQ(call("set_global_shortcuts_enabled", {{"value", true}}), "true");
  EXPECT_FALSE(fs::exists(product_data()));
  EXPECT_TRUE(h.app().events().empty());

  EXPECT_EQ(call("set_global_shortcuts_enabled", {{"value", false}}), "false");
  EXPECT_EQ(read_text(product_data() / "global-shortcuts.json"), "false");
  EXPECT_EQ(call("shortcut_registration_status"), "false");
  EXPECT_FALSE(holds(kPickerKey));
  auto events = h.app().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "screenshot-preferences-changed");
  // The event goes to main alone and its payload is null, so it says that something changed but
  // not what.
  EXPECT_EQ(events[0].target, std::optional<std::string>("main"));
  EXPECT_EQ(events[0].payload_json, "null");
  // "enabled" belongs to the picker's shortcut and stays true; the program-wide switch shows only
  // in "registered" being null. No error is set, since nothing failed.
  EXPECT_EQ(call("get_screen_picker_shortcut"),
            R"({"value":"Ctrl+Shift+C","default":"Ctrl+Shift+C","enabled":true,"registered":null,"error":false})");

  // While off, a free shortcut is stored without a registration.
  EXPECT_EQ(call("set_screen_picker_shortcut", {{"shortcut", "Alt+X"}}),
            R"({"value":"Alt+X","default":"Ctrl+Shift+C","enabled":true,"registered":null,"error":false})");
  EXPECT_FALSE(holds(shell::Hotkey{shell::Hotkey::kAlt, XK_x}));

  // Emptied so that the count below covers only the second switch.
  h.app().clear_events();
  EXPECT_EQ(call("set_global_shortcuts_enabled", {{"value", true}}), "true");
  EXPECT_EQ(read_text(product_data() / "global-shortcuts.json"), "true");
  // Switching on registers the value stored by now, Alt+X, and not the key that was held before
  // switching off.
  EXPECT_TRUE(holds(shell::Hotkey{shell::Hotkey::kAlt, XK_x}));
  EXPECT_FALSE(holds(kPickerKey));
  ASSERT_EQ(h.app().events().size(), 1u);
  EXPECT_EQ(h.app().events()[0].name, "screenshot-preferences-changed");
}

TEST_F(Shortcuts, SettingThePickerShortcut) {
  // A program-wide setting: other windows may not change it.
  EXPECT_EQ(call("screenshot-history", "set_screen_picker_shortcut", {{"shortcut", "Alt+X"}}),
            "<error: shortcut:unavailable>");
  EXPECT_FALSE(fs::exists(product_data() / "screen-picker-shortcut.json"));
  // Null turns the shortcut off. The choice is written to the file as null, so it differs from
  // having no file, which means the default.
  EXPECT_EQ(call("set_screen_picker_shortcut", {{"shortcut", nullptr}}),
            R"({"value":"","default":"Ctrl+Shift+C","enabled":false,"registered":null,"error":false})");
  EXPECT_EQ(read_text(product_data() / "screen-picker-shortcut.json"), "{\n  \"shortcut\": null\n}");
  EXPECT_FALSE(holds(kPickerKey));
  // allowConflict does not help a shortcut that is invalid; it only lets a valid but occupied one
  // through, as the next two calls show with Shift+Space.
  EXPECT_EQ(call("set_screen_picker_shortcut", {{"shortcut", "F8"}, {"allowConflict", true}}),
            "<error: shortcut:invalid>");
  EXPECT_EQ(call("set_screen_picker_shortcut", {{"shortcut", "Shift+Space"}}), "<error: shortcut:input-method>");
  EXPECT_EQ(call("set_screen_picker_shortcut", {{"shortcut", "Shift+Space"}, {"allowConflict", true}}),
            R"({"value":"Shift+Space","default":"Ctrl+Shift+C","enabled":true,"registered":null,"error":true})");
  // Spaces around the text are dropped before it is stored, and a null allowConflict is accepted
  // as if it were not given.
  EXPECT_EQ(call("set_screen_picker_shortcut", {{"shortcut", " Ctrl+Alt+P "}, {"allowConflict", nullptr}}),
            R"({"value":"Ctrl+Alt+P","default":"Ctrl+Shift+C","enabled":true,"registered":"Ctrl+Alt+P","error":false})");
  EXPECT_EQ(read_text(product_data() / "screen-picker-shortcut.json"), "{\n  \"shortcut\": \"Ctrl+Alt+P\"\n}");
  EXPECT_TRUE(holds(shell::Hotkey{shell::Hotkey::kControl | shell::Hotkey::kAlt, XK_p}));
  // The argument may be text or null, but a number is refused with a message that names the
  // argument and the command.
  EXPECT_EQ(call("set_screen_picker_shortcut", {{"shortcut", 5}}),
            "<error: invalid args `shortcut` for command `set_screen_picker_shortcut`: invalid type: integer `5`, "
            "expected a string>");
}

TEST_F(Shortcuts, APressOpensThePickerWhichWithoutAScreenShowsMainAgain) {
  // Taken away after the harness was built; the harness was given the address of this Env, not a
  // fixed display name.
  home_.set("DISPLAY", std::nullopt);
  ASSERT_TRUE(h.app().press_hotkey(kPickerKey, shell::HotkeyState::Pressed));
  std::vector<std::string> ops;
  // The press is handled apart from this thread's own steps, so the test waits for the fourth
  // operation: one "minimize" from the opening, then the three that bring main back when no screen
  // is found.
  test_support::eventually([&] {
    ops = h.app().window_state("main")->operations;
    return ops.size() >= 4;
  });
  EXPECT_EQ(ops, (std::vector<std::string>{"minimize", "unminimize", "show", "set_focus"}));
  EXPECT_FALSE(h.app().get_window("color-picker-overlay"));
  // A release does nothing.
  ASSERT_TRUE(h.app().press_hotkey(kPickerKey, shell::HotkeyState::Released));
  // A task queued behind the release's handler has run.
  ASSERT_TRUE(shell::run_on_main_thread(h.app(), [] {}));
  EXPECT_EQ(h.app().window_state("main")->operations.size(), 4u);
}

}  // namespace
