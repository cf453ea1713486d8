// The availability probe: a test registration that is taken back at once.
#include <gtest/gtest.h>

#include "native_runtime/shortcuts/fake_service.h"

namespace {

using namespace shortcut_test;

// One fake serves the whole table, so a test registration left behind by one row would make a
// later row for the same key answer "shortcut:in-use". The two Alt+F6 rows rely on this.
TEST(ProbeShortcutAvailable, AnswersEachCaseAndKeepsNothing) {
  FakeShortcutService service;
  service.held_elsewhere.push_back(parsed("Alt+F7"));
  // This key is held by the service itself, unlike Alt+F7, yet both must answer "in use", whatever
  // the order of the modifiers in the text.
  ASSERT_TRUE(service.register_shortcut(parsed("Ctrl+Shift+C"), nullptr));
  // The setup registration was logged too. The fake logs successful calls alone, so a refused try
  // adds no entry to the list compared below.
  service.log.clear();
  struct Case {
    const char* text;
    const char* error;  // null: available
  };
  for (const Case c : {Case{"Alt+F6", nullptr}, Case{"alt + f6", nullptr}, Case{"Shift+Space", "shortcut:input-method"},
                       Case{"Ctrl+Space", "shortcut:input-method"}, Case{"Super+Shift+Space", "shortcut:input-method"},
                       Case{"Ctrl+Shift+C", "shortcut:in-use"}, Case{"shift+ctrl+c", "shortcut:in-use"},
                       Case{"Alt+F7", "shortcut:in-use"}, Case{"F5", "shortcut:invalid"},
                       Case{"Win+S", "shortcut:invalid"}}) {
    auto r = sc::probe_shortcut_available(service, c.text);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    } else {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    }
  }
  EXPECT_EQ(service.held(), std::vector<std::string>{"Control+Shift+KeyC"});
  // Only the free shortcut was tried, and given back each time.
  EXPECT_EQ(service.log, (std::vector<std::string>{"register Alt+F6", "unregister Alt+F6", "register Alt+F6",
                                                   "unregister Alt+F6"}));
}

// Here the key can be registered but not given back, so the probe must report a failure instead of
// calling the shortcut available.
TEST(ProbeShortcutAvailable, ATestRegistrationThatCannotBeRemovedFails) {
  FakeShortcutService service;
  service.refuse_unregister = true;
  auto r = sc::probe_shortcut_available(service, "Alt+F6");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "shortcut:failed");
}

}  // namespace
