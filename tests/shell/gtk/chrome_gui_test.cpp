// The GTK backend's own texts follow the interface language: the buttons of
// file choosers and message boxes, and the one menu a page keeps (the edit
// items of a text field); a right click elsewhere opens no menu at all.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "support/display.h"
#include "support/gui_process.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;

const std::filesystem::path kDriver =
    std::filesystem::path(PLOVARIX_BINARY_DIR) / "tests/shell/gtk/shell-chrome-driver";

struct Case {
  const char* lang;
  const char* chooser;
  const char* message;
  const char* selected_menu;
  const char* paste_menu;
};

TEST(ShellChromeGui, DialogsAndTheEditMenuSpeakTheInterfaceLanguage) {
  auto display = test_support::TestDisplay::start({.width = 800, .height = 600, .window_manager = true});
  ASSERT_TRUE(display) << display.error();
  for (const Case& c : {Case{"zh", "取消(_C)|打开(_O)", "取消(_C)|确定(_O)", "剪切|复制|粘贴", "粘贴"},
                        Case{"en", "_Cancel|_Open", "_Cancel|_OK", "Cut|Copy|Paste", "Paste"}}) {
    SCOPED_TRACE(c.lang);
    test_support::TempHome home;
    auto env = (*display)->environment();
    for (auto& v : home.environment()) env.push_back(v);
    auto driver = test_support::Running::start(kDriver, {c.lang}, env);
    ASSERT_TRUE(driver) << driver.error();
    auto chooser = driver->result("filechooser", 30s);
    ASSERT_TRUE(chooser) << chooser.error();
    // The header bar also holds the path bar's buttons; the two answers lead.
    EXPECT_TRUE(chooser->starts_with(c.chooser)) << *chooser;
    auto message = driver->result("message", 10s);
    EXPECT_EQ(message.value_or(message.error()), c.message);
    auto ready = driver->ready(10s);
    ASSERT_TRUE(ready) << ready.error();
    auto menu = [&] {
      auto labels = driver->result("menu", 5s);
      return labels ? *labels : labels.error();
    };

    auto click = [&](int x, int y) {
      // No synced move: the pointer may already be there.
      EXPECT_NE((*display)->run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2", "click", "3"}),
                "failed");
    };
    // Plain text: no menu (the engine's would offer reload and back); one
    // would be the first menu reported below.
    click(60, 40);
    // A text field with selected text, then one without a selection.
    (void)(*display)->run("xdotool", {"mousemove", "60", "140", "sleep", "0.2", "click", "1", "key", "ctrl+a"});
    click(60, 140);
    EXPECT_EQ(menu(), c.selected_menu);
    (void)(*display)->run("xdotool", {"key", "Escape", "mousemove", "200", "140", "sleep", "0.2", "click", "1", "key", "End"});
    click(200, 140);
    EXPECT_EQ(menu(), c.paste_menu);
    (void)(*display)->run("xdotool", {"key", "Escape"});

    ::kill(driver->pid(), SIGTERM);
    auto finished = driver->finish(10s);
    EXPECT_EQ(finished.results("menu").size(), 2u);
    EXPECT_EQ(finished.glib_complaints(), std::vector<std::string>{}) << finished.errors;
  }
}

}  // namespace
