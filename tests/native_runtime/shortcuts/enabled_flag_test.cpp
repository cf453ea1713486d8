// The program-wide switch: its flag file and the order in which the owners
// of the shortcuts are stopped and started.
#include <gtest/gtest.h>

#include "native_runtime/shortcuts/enabled_flag.h"
#include "native_runtime/shortcuts/fake_service.h"

namespace {

using namespace shortcut_test;
namespace fs = std::filesystem;

// Whitespace around the word is dropped, and then only the text false turns the shortcuts off.
// Empty, quoted, cut short or followed by more, the text reads as enabled, so a damaged file
// leaves the shortcuts on.
TEST(EnabledFlagText, OnlyABareBooleanCounts) {
  struct Case {
    const char* text;
    bool enabled;
  };
  for (const Case c : {Case{"false", false}, Case{"false\n", false}, Case{" \t\r\nfalse \n", false},
                       Case{"true", true}, Case{"0", true}, Case{"\"false\"", true}, Case{"{}", true},
                       Case{"", true}, Case{"false false", true}, Case{"null", true}, Case{"fals", true},
                       Case{"[false]", true}, Case{"false,", true}}) {
    EXPECT_EQ(sc::read_enabled_flag_text(c.text), c.enabled) << c.text;
  }
}

// Owners and announcement append to one shared list, so a single comparison checks both who was
// called and in which order.
class SwitchTest : public TempDataHome {
 protected:
  fs::path flag_file() const { return product_data() / "global-shortcuts.json"; }

  // Three owners that record what is asked of them; `failing` names one whose removal fails.
  std::vector<sc::ShortcutOwner> owners(const std::string& failing = {}) {
    std::vector<sc::ShortcutOwner> out;
    for (const std::string name : {"picker", "capture", "launcher"}) {
      // Each start also records the flag as read at that moment, so "start picker on" shows that
      // the file already allowed shortcuts when the owner was started. The name is copied into the
      // closure because the loop variable ends before the closure runs.
      out.push_back({[this, name] { calls.push_back("start " + name + (sc::global_shortcuts_enabled(env()) ? " on" : " off")); },
                     [this, name, failing]() -> base::Status {
                       // The call is recorded before it can fail, so a failing owner still appears
                       // in the list. An empty `failing` matches none of the three names.
                       calls.push_back("remove " + name);
                       if (name == failing) return base::fail(name + " could not be removed");
                       return base::ok();
                     }});
    }
    return out;
  }
  base::Result<bool> set(std::string_view caller, bool value, const std::string& failing = {}) {
    const auto list = owners(failing);
    return sc::set_global_shortcuts_enabled(env(), caller, value, list, [this] { calls.push_back("announce"); });
  }

  std::vector<std::string> calls;
};

// Nothing may be cached between calls: one Env sees a missing file (on), then false (off), then
// two contents that are no bare false (on).
TEST_F(SwitchTest, TheFlagFileIsReadOnEveryCall) {
  EXPECT_TRUE(sc::global_shortcuts_enabled(env()));
  write_text(flag_file(), "false\n");
  EXPECT_FALSE(sc::global_shortcuts_enabled(env()));
  write_text(flag_file(), "\"false\"");
  EXPECT_TRUE(sc::global_shortcuts_enabled(env()));
  write_text(flag_file(), "\xff\xfe");
  EXPECT_TRUE(sc::global_shortcuts_enabled(env()));
}

// Both directions visit the owners in list order, and the announcement comes last, after each
// owner has finished.
TEST_F(SwitchTest, OffRemovesInOrderThenOnStartsInOrder) {
  auto off = set("main", false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(*off);
  EXPECT_EQ(read_text(flag_file()), "false");
  EXPECT_FALSE(sc::global_shortcuts_enabled(env()));
  EXPECT_EQ(calls, (std::vector<std::string>{"remove picker", "remove capture", "remove launcher", "announce"}));

  calls.clear();
  auto on = set("main", true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(*on);
  EXPECT_EQ(read_text(flag_file()), "true");
  EXPECT_EQ(calls, (std::vector<std::string>{"start picker on", "start capture on", "start launcher on", "announce"}));
  // No temporary sibling is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(product_data()), fs::directory_iterator()), 1);
}

// A missing file already means on, so asking for on is no change: not even the product data folder
// is created.
TEST_F(SwitchTest, TheValueInForceReturnsAtOnceAndWritesNothing) {
  auto same = set("main", true);
  ASSERT_TRUE(same);
  EXPECT_TRUE(*same);
  EXPECT_FALSE(fs::exists(product_data()));
  EXPECT_TRUE(calls.empty());
}

// The caller's name is compared exactly, so "Main" is refused like the empty name. Alt+F6 is free
// in a new fake, so a probe that got through would have logged a register and an unregister; the
// empty log shows that the refusal comes first.
TEST_F(SwitchTest, OnlyMainMaySwitchOrAsk) {
  for (const char* caller : {"screenshot-history", "color-picker-overlay", "", "Main"}) {
    auto r = set(caller, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "shortcut:unavailable");
    FakeShortcutService service;
    auto check = sc::check_global_shortcut(caller, service, "Alt+F6");
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), "shortcut:unavailable");
    EXPECT_TRUE(service.log.empty());
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(fs::exists(product_data()));
  FakeShortcutService service;
  EXPECT_TRUE(sc::check_global_shortcut("main", service, "Alt+F6"));
  EXPECT_EQ(sc::check_global_shortcut("main", service, "Ctrl+Space").error(), "shortcut:input-method");
}

// The second owner fails, so the launcher is never asked to remove itself, yet all three are
// started again, in order. The flag is back at true before the first start, as the "on" entries
// show, and nothing is announced.
TEST_F(SwitchTest, AFailedRemovalPutsEverythingBack) {
  auto r = set("main", false, "capture");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "capture could not be removed");
  EXPECT_EQ(read_text(flag_file()), "true");
  EXPECT_EQ(calls, (std::vector<std::string>{"remove picker", "remove capture", "start picker on", "start capture on",
                                             "start launcher on"}));
}

// The flag is written before an owner is touched, so a failed write returns its error with nothing
// to undo. Reading through the same blocked path still gives on.
TEST_F(SwitchTest, AFlagThatCannotBeWrittenChangesNothing) {
  // The product data folder's place is taken by a file.
  write_text(product_data(), "not a folder");
  auto r = set("main", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), base::os_error_text(ENOTDIR));
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(sc::global_shortcuts_enabled(env()));

  // With neither variable set there is no folder to derive the flag's path from, which has an
  // error text of its own and again stops before the owners.
  env().set_variable("XDG_DATA_HOME", std::nullopt);
  env().set_variable("HOME", std::nullopt);
  auto no_folder = set("main", false);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Cannot find AppData folder");
  EXPECT_TRUE(calls.empty());
}

}  // namespace
