// The real program with the test bundle on a display of its own (openbox,
// a compositor, a window of one known colour), used as a user would: real
// clicks and keys through xdotool, the page read back through the probe
// runner, the tray through a watcher on the private bus. Screenshots of home
// and settings in both languages and both themes go to <build>/artifacts/.
#include "gui_fixture.h"
#include "tray_watcher.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

std::vector<std::string> labels_of(const std::vector<test_support::TrayMenuEntry>& menu) {
  std::vector<std::string> out;
  for (const auto& entry : menu) out.push_back(entry.label);
  return out;
}

// Home and settings in both languages and themes; switching to English
// reaches the tray.
TEST_F(FrontendGui, LanguagesAndThemesWithScreenshotsAndTheTrayInStep) {
  auto watcher = test_support::TrayWatcher::start(display_->bus_address());
  ASSERT_TRUE(watcher) << watcher.error();
  start();
  auto item = (*watcher)->wait_registered(30s);
  ASSERT_TRUE(item);
  fs::create_directories(kArtifacts);
  for (const char* lang : {"zh", "en"}) {
    open_settings("general");
    click(std::string("[data-probe=language] [data-value=") + lang + "]");
    wait_dom("html", [&](const Json& v) { return v["lang"] == (std::string(lang) == "zh" ? "zh-CN" : "en"); });
    for (const char* theme : {"light", "dark"}) {
      open_settings("general");
      click(std::string("[data-probe=theme] [data-value=") + theme + "]");
      wait_dom("html", [&](const Json& v) { return v["theme"] == theme; });
      std::this_thread::sleep_for(400ms);
      const std::string suffix = std::string(lang) + "-" + theme + ".png";
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("settings-" + suffix)));
      click("[data-probe=nav-home]");
      std::this_thread::sleep_for(400ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / ("home-" + suffix)));
    }
  }
  // English was picked last: the tray menu reads English.
  std::vector<std::string> labels;
  for (int i = 0; i < 50; ++i) {
    auto menu = (*watcher)->menu(*item);
    if (menu) labels = labels_of(*menu);
    if (!labels.empty() && labels.front() == "Show PlovArix") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Show PlovArix", "Clipboard history: not recording", "Start with Windows",
                                              "Quit PlovArix"}));
}

TEST_F(FrontendGui, ANewOutputFolderChosenInTheDialogBecomesTheOutputRoot) {
  start();
  const fs::path chosen = fs::path(home_.path()) / "Chosen Output";
  fs::create_directories(chosen);
  EXPECT_EQ(call("main", "get_output_root")["value"], nullptr);
  open_settings("output");
  // The section settles (its folder shown) before the button is clicked.
  wait_dom("[data-probe=output-root]", [](const Json& v) { return v["text"].is_string() && v["text"] != ""; });
  // The folder dialog is the top level that appears after the click: main's
  // frame and shadow are there before it. A click lost on a busy machine is
  // made again.
  std::set<std::uint64_t> before;
  for (const auto& w : x11_->viewable_top_levels()) before.insert(w.id);
  std::optional<std::uint64_t> dialog;
  for (int attempt = 0; attempt < 3 && !dialog; ++attempt) {
    click("[data-probe=output-choose]");
    for (int i = 0; i < 80 && !dialog; ++i) {
      for (const auto& w : x11_->viewable_top_levels()) {
        if (!before.contains(w.id) && w.id != main_ && w.title != kMainTitle && w.width > 200) dialog = w.id;
      }
      if (!dialog) std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_TRUE(dialog) << "no folder dialog";
  // A loaded machine may map the chooser well before it takes keys: each
  // try waits longer, opens the location field (Ctrl+L), replaces its text
  // and accepts; the first Return enters the folder, a second one picks it.
  bool closed = false;
  for (int attempt = 1; attempt <= 3 && !closed; ++attempt) {
    x11_->focus(*dialog);
    std::this_thread::sleep_for(attempt * 700ms);
    (void)run("xdotool", {"windowactivate", std::to_string(*dialog)});
    keys({"key", "ctrl+l"});
    std::this_thread::sleep_for(300ms);
    keys({"key", "ctrl+a"});
    keys({"type", "--delay", "20", chosen.string() + "/"});
    std::this_thread::sleep_for(attempt * 300ms);
    (void)x11_->save_png(*dialog, kArtifacts / "output-folder-dialog.png");
    keys({"key", "Return"});
    std::this_thread::sleep_for(attempt * 500ms);
    if (x11_->info(*dialog) && x11_->info(*dialog)->viewable) keys({"key", "Return"});
    closed = x11_->wait_viewable(*dialog, false, 3000);
  }
  EXPECT_TRUE(closed);
  Json root;
  for (int i = 0; i < 50; ++i) {
    root = call("main", "get_output_root")["value"];
    if (root.is_string()) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(root, fs::canonical(chosen).string());
  wait_dom("[data-probe=output-root]", [&](const Json& v) { return v["text"] == fs::canonical(chosen).string(); });
}

TEST_F(FrontendGui, StartWithTheSessionWritesTheEntryAndShowsTheChangedState) {
  start();
  open_settings("startup");
  auto before = wait_dom("[data-probe=autostart]", [](const Json& v) { return v["disabled"] == false; });
  EXPECT_EQ(before["checked"], false);
  click("[data-probe=autostart]");
  const fs::path entry = fs::path(home_.path()) / "config/autostart";
  bool written = false;
  for (int i = 0; i < 50 && !written; ++i) {
    std::error_code ec;
    written = fs::is_directory(entry, ec) && !fs::is_empty(entry, ec);
    if (!written) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(written) << "no autostart entry under " << entry;
  wait_dom("[data-probe=autostart]", [](const Json& v) { return v["checked"] == true; });
  wait_dom("[data-probe=autostart-state]", [](const Json& v) { return v["text"] == "开"; });
}

TEST_F(FrontendGui, AShortcutHeldByAnotherProgramShowsTheConflict) {
  os::SpawnOptions grab;
  grab.program = PLOVARIX_GRAB_CLIENT;
  grab.args = {"F7", "alt"};
  grab.env_set = display_->environment();
  grab.stdin_mode = os::Stdio::Pipe;
  grab.stdout_mode = os::Stdio::Pipe;
  auto holder = os::spawn(grab);
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_EQ(test_support::read_line(holder->stdout_fd(), 10000), base::Result<std::string>("GRABBED"));
  start();
  open_settings("shortcuts");
  wait_dom("[data-probe=picker-shortcut]", [](const Json& v) { return v["value"] == "Ctrl+Shift+C"; });
  click("[data-probe=picker-shortcut]");
  keys({"key", "End"});
  keys({"key", "--repeat", "20", "BackSpace"});
  keys({"type", "--delay", "30", "Alt+F7"});
  keys({"key", "Return"});
  auto message = wait_dom("[data-probe=shortcut-message]", [](const Json& v) { return !v["text"].get<std::string>().empty(); });
  EXPECT_NE(message["text"].get<std::string>().find("Alt+F7 已被其他程序或 PlovArix 占用"), std::string::npos) << message.dump();
  EXPECT_TRUE(dom("main", "[data-probe=shortcut-insist]").is_object());
  // Nothing was stored: the picker keeps its own key.
  EXPECT_EQ(call("main", "get_screen_picker_shortcut")["value"]["value"], "Ctrl+Shift+C");
}

TEST_F(FrontendGui, TheOverlayPicksThePixelUnderTheCrosshairForMain) {
  start();
  click("[data-probe=nav-tool-color-picker]");
  click("[data-probe=colour-pick]");
  auto overlay = x11_->wait_for_window(kOverlayTitle, true, 20000);
  ASSERT_TRUE(overlay) << "no overlay";
  // The overlay's page is up once it samples.
  Json hex;
  for (int i = 0; i < 100; ++i) {
    hex = dom("screen-picker", "[data-probe=overlay-hex]");
    if (hex.is_object() && hex["text"] != "—") break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(hex.is_object());
  // A point of the known colour's window, beside main.
  keys({"mousemove", "--sync", "1800", "300", "click", "1"});
  wait_dom("[data-probe=colour-hex]", [](const Json& v) { return v["text"] == kRootColour; });
  // Escape ends the picking: the overlay goes and main comes back.
  keys({"key", "Escape"});
  EXPECT_TRUE(x11_->wait_viewable(*overlay, false, 10000));
  EXPECT_TRUE(x11_->wait_viewable(main_, true, 10000));
  EXPECT_EQ(dom("main", "[data-probe=colour-hex]")["text"], kRootColour);
}

TEST_F(FrontendGui, CloseHidesMainTheTrayBringsItBackAndARefusedQuitKeepsRunning) {
  auto watcher = test_support::TrayWatcher::start(display_->bus_address());
  ASSERT_TRUE(watcher) << watcher.error();
  start();
  auto item = (*watcher)->wait_registered(30s);
  ASSERT_TRUE(item);
  click("[data-probe=window-close]");
  ASSERT_TRUE(x11_->wait_viewable(main_, false, 10000)) << "the close button did not hide main";
  EXPECT_TRUE(app_->alive());
  auto menu = (*watcher)->menu(*item);
  ASSERT_TRUE(menu) << menu.error();
  ASSERT_EQ(menu->size(), 4u);
  ASSERT_TRUE((*watcher)->click(*item, menu->front().id));
  EXPECT_TRUE(x11_->wait_viewable(main_, true, 10000));

  // A tool that must not lose work answers the quit with false.
  EXPECT_EQ(probe("main", Json::array({{{"quitAnswer", false}}})).size(), 1u);
  ASSERT_TRUE((*watcher)->click(*item, menu->back().id));
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(app_->alive()) << "the program quit although the page said no";
  EXPECT_TRUE(x11_->wait_viewable(main_, true, 5000));
}

}  // namespace
