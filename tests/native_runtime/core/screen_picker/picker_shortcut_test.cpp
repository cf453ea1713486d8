// The picker's shortcut: its settings file, the registration it keeps in
// step with the file and the program-wide switch, and the state's lock.
#include <gtest/gtest.h>

#include "native_runtime/core/screen_picker/picker_shortcut.h"
#include "native_runtime/shortcuts/enabled_flag.h"
#include "native_runtime/shortcuts/fake_service.h"
#include "payload/write.h"

namespace {

using namespace shortcut_test;
namespace sp = ::native_runtime::core::screen_picker;
namespace fs = std::filesystem;

// Turns the answer into one string, so a mismatch prints the whole record. A missing registration
// becomes null, which keeps it apart from an empty text.
std::string json(const sp::ScreenPickerShortcutInfo& i) {
  payload::Json out = payload::Json::object();
  out["value"] = i.value;
  out["default"] = i.default_value;
  out["enabled"] = i.enabled;
  out["registered"] = i.registered ? payload::Json(*i.registered) : payload::Json(nullptr);
  out["error"] = i.error;
  return out.dump();
}

// The expected answer in the same form. The default is the same in each; a null registered means
// that no shortcut is held at the moment.
std::string info(const char* value, bool enabled, const char* registered, bool error) {
  sp::ScreenPickerShortcutInfo i{value, "Ctrl+Shift+C", enabled,
                                 registered ? std::optional<std::string>(registered) : std::nullopt, error};
  return json(i);
}

// The state and the fake service last for the whole test, so a later call sees what an earlier one
// registered. Running init() again plays a restart over the same file.
class PickerShortcut : public TempDataHome {
 protected:
  fs::path file() const { return product_data() / "screen-picker-shortcut.json"; }
  sc::ShortcutHandler handler() {
    return sp::picker_key_handler([this] { ++opened; });
  }
  void init() { sp::init_screen_picker_shortcut(env(), state, service, handler()); }
  std::string get() {
    auto r = sp::get_screen_picker_shortcut(env(), state);
    return r ? json(*r) : "error: " + r.error();
  }
  // No text clears the shortcut. allow is the wish to keep a text despite a conflict; leaving it
  // out refuses conflicts just as false does.
  std::string set(std::optional<std::string> text, std::optional<bool> allow = std::nullopt) {
    auto r = sp::set_screen_picker_shortcut(env(), state, service, text, allow, handler());
    return r ? json(*r) : "error: " + r.error();
  }

  sp::ScreenPickerShortcutState state;
  FakeShortcutService service;
  int opened = 0;
};

TEST_F(PickerShortcut, WithoutAFileTheDefaultIsRegisteredAtStartUp) {
  // Before init() the default is already reported, but nothing is registered under it.
  EXPECT_EQ(get(), info("Ctrl+Shift+C", true, nullptr, false));
  init();
  EXPECT_EQ(get(), info("Ctrl+Shift+C", true, "Ctrl+Shift+C", false));
  // The service names keys in its own form, so "Ctrl+Shift+C" appears here as
  // "Control+Shift+KeyC".
  EXPECT_EQ(service.held(), std::vector<std::string>{"Control+Shift+KeyC"});
  // A press opens the picker; a release does nothing.
  EXPECT_TRUE(service.press(parsed("Ctrl+Shift+C")));
  EXPECT_TRUE(service.press(parsed("Ctrl+Shift+C"), sc::KeyState::Released));
  EXPECT_EQ(opened, 1);
  // Starting with the default and reading it must not write anything, not even the folder.
  EXPECT_FALSE(fs::exists(product_data()));
}

TEST_F(PickerShortcut, ClearingWritesANullShortcut) {
  init();
  // No text, an empty one and one of blanks all mean the same. The second and third rounds also
  // show that clearing an already cleared shortcut works.
  for (std::optional<std::string> cleared : {std::optional<std::string>(), std::optional<std::string>(""),
                                             std::optional<std::string>(" \t ")}) {
    EXPECT_EQ(set(cleared), info("", false, nullptr, false));
    EXPECT_EQ(read_text(file()), "{\n  \"shortcut\": null\n}");
    EXPECT_TRUE(service.held().empty());
  }
  // A stored null survives a restart.
  sp::ScreenPickerShortcutState later;
  sp::init_screen_picker_shortcut(env(), later, service, handler());
  EXPECT_TRUE(service.held().empty());
  // The settings file is the only entry, so the repeated writes left no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(product_data()), fs::directory_iterator()), 1);
}

TEST_F(PickerShortcut, ANewShortcutIsRegisteredBeforeTheOldOneGoes) {
  init();
  service.log.clear();
  // The blanks around the text are removed before it is registered, stored and reported.
  EXPECT_EQ(set("  Alt+X "), info("Alt+X", true, "Alt+X", false));
  EXPECT_EQ(read_text(file()), "{\n  \"shortcut\": \"Alt+X\"\n}");
  // Registering first means that a refused new shortcut leaves the old one working; the other
  // order could end with none.
  EXPECT_EQ(service.log, (std::vector<std::string>{"register Alt+KeyX", "unregister Control+Shift+KeyC"}));

  // A taken shortcut keeps the old registration.
  service.held_elsewhere.push_back(parsed("Alt+F7"));
  EXPECT_EQ(set("Alt+F7"), "error: shortcut:in-use");
  EXPECT_EQ(service.held(), std::vector<std::string>{"Alt+KeyX"});
  EXPECT_EQ(read_text(file()), "{\n  \"shortcut\": \"Alt+X\"\n}");

  // The same text again leaves the registration alone.
  service.log.clear();
  EXPECT_EQ(set("Alt+X"), info("Alt+X", true, "Alt+X", false));
  EXPECT_TRUE(service.log.empty());
}

TEST_F(PickerShortcut, ConflictsAndInvalidTexts) {
  init();
  service.held_elsewhere.push_back(parsed("Alt+F7"));
  struct Case {
    const char* text;
    std::optional<bool> allow;
    const char* answer;
  };
  // The invalid texts are tried with allow set to true, to show that insisting does not get them
  // through. The lower-case "ctrl+shift+c" differs from the stored text but names the shortcut the
  // picker already holds, so it runs into the picker's own registration.
  for (const Case c : {Case{"Shift+Space", std::nullopt, "shortcut:input-method"},
                       Case{"Ctrl+Space", false, "shortcut:input-method"}, Case{"F8", true, "shortcut:invalid"},
                       Case{"Shift+A", true, "shortcut:invalid"}, Case{"Win+S", true, "shortcut:invalid"},
                       Case{"ctrl+shift+c", std::nullopt, "shortcut:in-use"}, Case{"Alt+F7", false, "shortcut:in-use"}}) {
    EXPECT_EQ(set(c.text, c.allow), std::string("error: ") + c.answer) << c.text;
  }
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(service.held(), std::vector<std::string>{"Control+Shift+KeyC"});

  // Insisting stores the text with nothing registered, until the next start-up tries again.
  EXPECT_EQ(set("Alt+F7", true), info("Alt+F7", true, nullptr, true));
  EXPECT_TRUE(service.held().empty());
  // Puts the default registration back without touching the file, so that the next text meets a
  // shortcut the picker holds itself.
  ASSERT_TRUE(sp::apply_screen_picker_shortcut(state, service, "Ctrl+Shift+C", handler()));
  // The same shortcut written differently is a change, and it is taken (by the picker itself).
  EXPECT_EQ(set("ctrl+shift+c", true), info("ctrl+shift+c", true, nullptr, true));
  EXPECT_EQ(read_text(file()), "{\n  \"shortcut\": \"ctrl+shift+c\"\n}");
  // Nothing is held any more after the refused change, so the stored text can now be registered at
  // start-up.
  init();
  EXPECT_EQ(get(), info("ctrl+shift+c", true, "ctrl+shift+c", false));
  EXPECT_EQ(set("Shift+Space", true), info("Shift+Space", true, nullptr, true));
}

TEST_F(PickerShortcut, WhileShortcutsAreOffTextsAreOnlyProbed) {
  // The program-wide switch is stored before init(), which reads it and registers nothing.
  ASSERT_TRUE(sc::store_global_shortcuts_enabled(env(), false));
  init();
  EXPECT_TRUE(service.held().empty());
  EXPECT_EQ(set("Alt+X"), info("Alt+X", true, nullptr, false));
  // The text is registered and at once released, just to learn whether it is free. The shortcut
  // stays unregistered but without an error.
  EXPECT_EQ(service.log, (std::vector<std::string>{"register Alt+KeyX", "unregister Alt+KeyX"}));
  service.held_elsewhere.push_back(parsed("Alt+F7"));
  EXPECT_EQ(set("Alt+F7"), "error: shortcut:in-use");
  EXPECT_EQ(set("Alt+F7", true), info("Alt+F7", true, nullptr, true));
  // A probe that cannot be released again is a failure, not a conflict. Insisting does not help,
  // and the file keeps the previous text.
  service.refuse_unregister = true;
  EXPECT_EQ(set("Alt+F6", true), "error: shortcut:failed");
  EXPECT_EQ(read_text(file()), "{\n  \"shortcut\": \"Alt+F7\"\n}");
}

TEST_F(PickerShortcut, FilesThatAreNotAValidRecordGiveTheDefault) {
  struct Case {
    const char* text;
    // No value means that the user wants no shortcut, which is not the same as falling back to the
    // default.
    std::optional<std::string> loaded;
  };
  // An object without the field counts as a stored null, and unknown fields are ignored. A
  // repeated field, a wrong type, text after the object or an empty file spoils the record and
  // gives the default; blanks after it do not.
  for (const Case& c : {Case{"\"Alt+X\"", "Ctrl+Shift+C"}, Case{"{}", std::nullopt}, Case{"{\"shortcut\":null}", std::nullopt},
                       Case{"{\"shortcut\":\"Alt+X\",\"other\":1}", "Alt+X"},
                       Case{"{\"shortcut\":\"Alt+X\",\"shortcut\":\"Alt+Y\"}", "Ctrl+Shift+C"},
                       Case{"{\"shortcut\":\"Alt+X\"} \n", "Alt+X"}, Case{"{\"shortcut\":\"Alt+X\"} x", "Ctrl+Shift+C"},
                       Case{"{\"shortcut\":5}", "Ctrl+Shift+C"}, Case{"", "Ctrl+Shift+C"}}) {
    write_text(file(), c.text);
    EXPECT_EQ(sp::load_screen_picker_shortcut(env()), c.loaded) << c.text;
  }
}

TEST_F(PickerShortcut, AHandWrittenShortcutIsTriedByTheGrammarAlone) {
  // set() refuses this text as invalid, but start-up accepts it from the file and registers it.
  write_text(file(), "{\"shortcut\":\"Shift+A\"}");
  init();
  EXPECT_EQ(get(), info("Shift+A", true, "Shift+A", false));
  write_text(file(), "{\"shortcut\":\"Shift+Space\"}");
  // A fresh state, so the failure seen below belongs to this start-up and not to the registration
  // made above.
  sp::ScreenPickerShortcutState other;
  sp::init_screen_picker_shortcut(env(), other, service, handler());
  EXPECT_TRUE(other.registration_failed());
}

TEST_F(PickerShortcut, AnOldRegistrationThatCannotBeRemovedIsKept) {
  init();
  // The service will not let go of this one shortcut. The new one is registered first and then
  // released again, so the picker ends up with just the old one. The refused attempt itself is not
  // in the log.
  service.unregister_refused.push_back(parsed("Ctrl+Shift+C"));
  service.log.clear();
  EXPECT_EQ(set("Alt+X"), "error: unregistering was refused");
  EXPECT_EQ(service.log, (std::vector<std::string>{"register Alt+KeyX", "unregister Alt+KeyX"}));
  EXPECT_EQ(get(), info("Ctrl+Shift+C", true, "Ctrl+Shift+C", false));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PickerShortcut, AFileThatCannotBeWrittenPutsThePreviousRegistrationBack) {
  init();
  fs::create_directories(file());  // the file's place is taken by a folder
  write_text(file() / "keep", "x");
  service.log.clear();
  auto answer = set("Alt+X");
  // The text of the system's error can vary, so only its beginning and the error number's marker
  // are checked.
  EXPECT_TRUE(answer.starts_with("error: ") && answer.find("(os error ") != std::string::npos) << answer;
  // The registrations are swapped before the file is written. When the write fails the swap is
  // undone in the same careful order: the old shortcut is taken back before the new one is
  // released.
  EXPECT_EQ(service.log, (std::vector<std::string>{"register Alt+KeyX", "unregister Control+Shift+KeyC",
                                                   "register Control+Shift+KeyC", "unregister Alt+KeyX"}));
  EXPECT_EQ(get(), info("Ctrl+Shift+C", true, "Ctrl+Shift+C", false));
}

TEST_F(PickerShortcut, APoisonedLockChangesNothing) {
  init();
  // An exception that leaves the locked section marks the state as poisoned, and later calls
  // report that instead of using a value that may be half changed.
  EXPECT_THROW(state.with_lock([](std::optional<std::string>&) -> base::Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(get(), "error: poisoned lock: another task failed inside");
  EXPECT_EQ(set("Alt+X"), "error: poisoned lock: another task failed inside");
  EXPECT_EQ(set("Alt+X", true), "error: poisoned lock: another task failed inside");
  // With the switch off a text would only be probed, but that path meets the poisoned lock as
  // well.
  ASSERT_TRUE(sc::store_global_shortcuts_enabled(env(), false));
  EXPECT_EQ(set("Alt+X"), "error: poisoned lock: another task failed inside");
  EXPECT_FALSE(fs::exists(file()));
  // None of the failed calls released the shortcut registered at the start.
  EXPECT_EQ(service.held(), std::vector<std::string>{"Control+Shift+KeyC"});
  EXPECT_EQ(sp::apply_screen_picker_shortcut(state, service, std::nullopt, handler()).error(),
            "poisoned lock: another task failed inside");
}

}  // namespace
