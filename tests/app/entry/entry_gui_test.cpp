// The real executable on a display of its own: "--autostart" anywhere after
// the program path creates `main` hidden; other spellings leave it shown.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/display.h"
#include "support/eventually.h"
#include "support/gui_process.h"
#include "support/x11_probe.h"

namespace {

using namespace std::chrono_literals;

const std::filesystem::path kProgram = PLOVARIX_DESKTOP_EXE;
constexpr char kTitle[] = "PlovArix Desktop";

TEST(EntryGui, OnlyAnExactAutostartArgumentStartsMainHidden) {
  struct Case {
    std::vector<std::string> arguments;
    bool hidden;
  };
  const std::vector<Case> cases = {
      {{"--autostart"}, true},
      {{"x", "y", "--autostart"}, true},
      {{"--autostart", "more"}, true},
      {{"--Autostart"}, false},
      {{"--autostart=1"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    const std::string shown = ::testing::PrintToString(c.arguments);
    SCOPED_TRACE(shown);
    // A display, bus and home per case: no instance is left to hand over to.
    auto display = test_support::TestDisplay::start();
    ASSERT_TRUE(display) << display.error();
    test_support::TempHome home;
    auto env = (*display)->environment();
    for (auto& v : home.environment()) env.push_back(v);
    auto probe = test_support::X11Probe::open((*display)->display());
    ASSERT_TRUE(probe) << probe.error();

    auto app = test_support::Running::start(kProgram, c.arguments, env);
    ASSERT_TRUE(app) << app.error();
    if (!c.hidden) {
      EXPECT_TRUE(probe->wait_for_window(kTitle, true, 30000).has_value()) << "main never became viewable";
      continue;
    }
    std::optional<std::uint64_t> main;
    // A cold WebKit start on a small machine can take many seconds.
    test_support::eventually(
        [&] {
          const auto found = probe->windows_titled(kTitle);
          if (!found.empty()) main = found.front();
          return main || !app->alive();
        },
        30s);
    ASSERT_TRUE(main) << "main was never created";
    // The program tells nothing once its setup hook and first paint are past.
    std::this_thread::sleep_for(1s);
    const auto info = probe->info(*main);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->viewable);
    EXPECT_TRUE(app->alive());
  }
}

}  // namespace
