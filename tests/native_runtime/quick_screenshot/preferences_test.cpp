// "quick-screenshot.json": what loads, what falls back to the defaults, and
// what a save writes.
#include "native_runtime/quick_screenshot/preferences.h"

#include <gtest/gtest.h>

#include "native_runtime/quick_screenshot/errors.h"
#include "payload/json.h"
#include "support/fake_env.h"

namespace {

namespace qs = native_runtime::quick_screenshot;
using test_support::FakeEnv;

// Checks how the screenshot preferences are read from, and written to, one JSON file in a fake
// home folder. Each test builds its own fake environment, puts text at this path where it needs an
// existing file, and then calls the load or save function. Loading has no failure result: unusable
// text yields the defaults, while a failed save is reported.
const char* kFile = "/home/user/.local/share/PlovArix/quick-screenshot.json";

TEST(ScreenshotPreferences, Loads) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    std::optional<std::string> shortcut;
    bool history;
  };
  // A missing shortcut key means the default Alt+Q, but an explicit null means no shortcut. One
  // value of the wrong type discards the whole file, including the valid Ctrl+Shift+A beside it,
  // whereas an unknown key is ignored.
  const Case cases[] = {
      {"missing file", std::nullopt, "Alt+Q", false},
      {"empty file", "", "Alt+Q", false},
      {"history alone", R"({"history":true})", "Alt+Q", true},
      {"no shortcut", R"({"shortcut":null})", std::nullopt, false},
      {"extra key", R"({"shortcut":"Ctrl+Shift+A","history":true,"extra":1})", "Ctrl+Shift+A", true},
      {"one bad value", R"({"shortcut":"Ctrl+Shift+A","history":"yes"})", "Alt+Q", false},
      {"trailing text", R"({"history":true} x)", "Alt+Q", false},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    // An empty text still creates a file, which keeps that case apart from the missing one.
    if (c.text) env.write(kFile, *c.text);
    const auto loaded = qs::load_screenshot_preferences(env);
    EXPECT_EQ(loaded.shortcut, c.shortcut) << c.name;
    EXPECT_EQ(loaded.history, c.history) << c.name;
  }
}

TEST(ScreenshotPreferences, SaveWritesBothKeysInOrder) {
  FakeEnv env;
  env.write(kFile, R"({"shortcut":"Alt+Q","history":false})");
  ASSERT_TRUE(qs::save_screenshot_preferences(env, {std::string("Ctrl+Shift+A"), true}));
  EXPECT_EQ(env.content(kFile), R"({"shortcut":"Ctrl+Shift+A","history":true})");
}

TEST(ScreenshotPreferences, FailedWriteKeepsTheOldFile) {
  FakeEnv env;
  env.write(kFile, R"({"shortcut":"Ctrl+E","history":true})");
  // The failure comes at the rename, when the new text has yet to take the old file's place.
  env.inject(FakeEnv::Op::Rename, 1, FakeEnv::Fault::NoSpace);
  auto saved = qs::save_screenshot_preferences(env, {std::nullopt, false});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), qs::kStorageFailed);
  EXPECT_EQ(env.content(kFile), R"({"shortcut":"Ctrl+E","history":true})");
}

TEST(ScreenshotPreferences, ReplyKeysSorted) {
  // What is registered and the last error are passed separately, because neither is part of the
  // stored preferences.
  const auto reply = qs::screenshot_preferences_json({std::string("Alt+Q"), false}, std::string("Alt+Q"), std::nullopt);
  EXPECT_EQ(reply.dump(), R"({"error":null,"history":false,"registered":"Alt+Q","shortcut":"Alt+Q"})");
}

}  // namespace
