// The shell around the tools as a new user meets it: English counts read
// as English ("1 file"), the supporters page ships no made-up rows, the
// close button says what closing does, a folder rule shows the file it is
// waiting for and the task it ran (with its time), the colour picker opened
// again after a language switch draws one bar and one loupe, and the tray
// leaves no icon file behind.
#include <sys/wait.h>
#include <unistd.h>

#include "gui_fixture.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

class ShellPagesGui : public FrontendGui {
 protected:
  void pick_language(const std::string& lang) {
    press({"[data-probe=nav-settings]", "[data-probe=settings-general]",
           "[data-probe=language] [data-value=" + lang + "]"});
    wait_dom("html", [&](const Json& v) { return v["lang"] == (lang == "zh" ? "zh-CN" : "en"); });
  }

  std::size_t count(const std::string& role, const std::string& selector) {
    Json out = probe(role, Json::array({{{"list", selector}}}));
    return out.empty() || !out[0]["value"].is_array() ? 0 : out[0]["value"].size();
  }

  // The tray's icon files in the program's runtime and temporary folders.
  std::vector<fs::path> tray_icons() {
    std::vector<fs::path> found;
    for (const fs::path& root : {home_.runtime_dir(), tmp_}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->path().extension() == ".png" && it->path().parent_path().filename().string().ends_with("-tray"))
          found.push_back(it->path());
      }
    }
    return found;
  }
};

TEST_F(ShellPagesGui, EnglishCountsAgreeWithTheirNumber) {
  const fs::path dir = home_.outside() / "one";
  fs::create_directories(dir);
  test_support::write_text(dir / "DSC_0001.jpg", "one");
  start();
  pick_language("en");
  open_tool("batch-rename");
  drop_paths({dir / "DSC_0001.jpg"}, "[data-probe=rename-row]", [](const Json& v) { return v["count"] == 1; });
  type_into("[data-probe=rename-prefix]", "trip_");
  const Json run = wait_dom("[data-probe=rename-run]", [](const Json& v) { return v["text"] != "Rename 0 files"; });
  EXPECT_EQ(run["text"], "Rename 1 file");
  EXPECT_TRUE(x11_->save_png(main_, kArtifacts / "screenshots" / "rename-one-file-en.png"));
}

TEST_F(ShellPagesGui, TheSupportersPageShipsNoMadeUpRows) {
  start();
  for (const auto& [lang, empty] : std::vector<std::pair<std::string, std::string>>{
           {"zh", ""}, {"en", "The list is empty."}}) {
    pick_language(lang);
    press({"[data-probe=nav-supporters]"});
    const Json page = wait_dom("[data-probe=page-supporters]", [](const Json& v) {
      return v["text"].get<std::string>().find("…") == std::string::npos;
    });
    EXPECT_EQ(count("main", "[data-probe=page-supporters] li"), 0u) << page.dump();
    EXPECT_EQ(page["text"].get<std::string>().find("Early supporter"), std::string::npos) << page.dump();
    if (!empty.empty()) {
      EXPECT_NE(page["text"].get<std::string>().find(empty), std::string::npos) << page.dump();
    }
    EXPECT_TRUE(x11_->save_png(main_, kArtifacts / "screenshots" / ("supporters-empty-" + lang + ".png")));
  }
}

TEST_F(ShellPagesGui, TheCloseButtonSaysWhatClosingDoes) {
  start();
  for (const auto& [lang, text] : std::vector<std::pair<std::string, std::string>>{
           {"zh", "关闭：在托盘中继续运行，没有托盘时退出"},
           {"en", "Close: keeps running in the tray, or quits when no tray is shown"}}) {
    pick_language(lang);
    EXPECT_EQ(count("main", "[data-probe=window-close][title=\"" + text + "\"]"), 1u) << lang;
    EXPECT_EQ(count("main", "[data-probe=window-close][aria-label=\"" + text + "\"]"), 1u) << lang;
  }
}

TEST_F(ShellPagesGui, AFolderRuleShowsTheFileItWaitsForAndItsTaskWithATime) {
  const fs::path inbox = home_.home() / "Inbox";
  // Results go where the write gate lets a tool write.
  const fs::path archive = home_.documents() / "Archive";
  fs::create_directories(inbox);
  fs::create_directories(archive);
  start();
  pick_language("en");
  Json saved = call("main", "folder_automation",
                    {{"request",
                      {{"action", "save"},
                       {"rule",
                        {{"id", "inbox-rule"},
                         {"enabled", true},
                         {"name", "Inbox"},
                         {"input", inbox.string()},
                         {"output", archive.string()},
                         {"action", "archive-copy"},
                         {"format", "WEBP"},
                         {"quality", "medium"}}}}}});
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  open_tool("folder-automation");
  wait_dom("[data-probe=folder-rule-inbox-rule]", [](const Json& v) { return v.is_object(); });

  // A file still being written stays waiting: each pass sees it changed.
  const fs::path file = inbox / "report.txt";
  std::string body = "a";
  Json waiting;
  const bool shown = test_support::eventually(
      [&] {
        body += "b";
        test_support::write_text(file, body);
        waiting = dom("main", "[data-probe=folder-rule-waiting]");
        return waiting.is_object();
      },
      30s);
  ASSERT_TRUE(shown) << "no waiting state while the file changed";
  EXPECT_EQ(waiting["text"], "1 file waiting: handled once unchanged for a few seconds");
  EXPECT_TRUE(x11_->save_png(main_, kArtifacts / "screenshots" / "folder-rule-waiting-en.png"));

  // Left alone, it is handled: the waiting line goes, the task lists its time.
  wait_dom("[data-probe^=folder-history-]", [](const Json& v) { return v.is_object(); }, 100);
  EXPECT_TRUE(test_support::eventually([&] { return !dom("main", "[data-probe=folder-rule-waiting]").is_object(); }, 20s));
  press({"[data-probe=nav-tasks]"});
  const Json when = wait_dom("[data-probe=task-time]", [](const Json& v) { return v.is_object(); });
  EXPECT_TRUE(when["text"].get<std::string>().starts_with("Started ")) << when.dump();
  EXPECT_NE(when["text"].get<std::string>().find("ended "), std::string::npos) << when.dump();
  pick_language("zh");
  press({"[data-probe=nav-tasks]"});
  const Json zh = wait_dom("[data-probe=task-time]", [](const Json& v) { return v.is_object(); });
  EXPECT_TRUE(zh["text"].get<std::string>().starts_with("开始于 ")) << zh.dump();
  EXPECT_TRUE(x11_->save_png(main_, kArtifacts / "screenshots" / "tasks-with-time-zh.png"));
}

TEST_F(ShellPagesGui, ThePickerOpenedAgainAfterALanguageSwitchDrawsOneBarInTheNewLanguage) {
  start();
  open_tool("color-picker");
  click("[data-probe=colour-pick]");
  auto overlay = x11_->wait_for_window(kOverlayTitle, true, 20000);
  ASSERT_TRUE(overlay) << "no overlay";
  wait_dom_in("screen-picker", "[data-probe=overlay-hex]", [](const Json& v) { return v["text"] != "—"; }, 100);
  // The loupe moves about, and the bar to the bottom, before the first closing.
  keys({"mousemove", "400", "60"});
  settle("screen-picker", 200ms);
  keys({"mousemove", "900", "700"});
  settle("screen-picker", 200ms);
  keys({"key", "Escape"});
  ASSERT_TRUE(x11_->wait_viewable(*overlay, false, 10000));

  pick_language("en");
  open_tool("color-picker");
  click("[data-probe=colour-pick]");
  overlay = x11_->wait_for_window(kOverlayTitle, true, 20000);
  ASSERT_TRUE(overlay) << "no overlay the second time";
  wait_dom_in("screen-picker", "[data-probe=overlay-hint]", [](const Json& v) {
    return v["text"] == "Move to aim · click to pick · arrows fine-tune · Esc cancels";
  });
  keys({"mousemove", "1500", "300"});
  settle("screen-picker", 200ms);
  EXPECT_TRUE(x11_->save_png(*overlay, kArtifacts / "screenshots" / "colour-picker-again-en.png"));
  int shown = 0;
  for (auto id : x11_->windows_titled(kOverlayTitle)) {
    if (auto info = x11_->info(id); info && info->viewable) ++shown;
  }
  EXPECT_EQ(shown, 1) << "overlay windows on the screen";
  EXPECT_EQ(count("screen-picker", "[role=toolbar]"), 1u);
  EXPECT_EQ(count("screen-picker", "[data-probe=overlay-magnifier]"), 1u);
  const Json loupe = dom("screen-picker", "[data-probe=overlay-magnifier]");
  ASSERT_TRUE(loupe.is_object());
  const double scale = loupe["devicePixelRatio"].get<double>();
  EXPECT_NEAR(loupe["rect"]["y"].get<double>() * scale, 300, 80) << "the loupe stayed away from the pointer";

  keys({"key", "Escape"});
}

TEST_F(ShellPagesGui, TheTrayLeavesNoIconFileBehind) {
  start();
  ASSERT_TRUE(test_support::eventually([&] { return !tray_icons().empty(); }, 10s)) << "the tray wrote no icon";
  const fs::path folder = tray_icons().front().parent_path();
  ASSERT_TRUE(finish_program());
  EXPECT_TRUE(tray_icons().empty()) << tray_icons().front();

  // An icon left by a run that was killed goes with the next start.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const fs::path stale = folder / ("main-tray-" + std::to_string(child) + "-0.png");
  test_support::write_text(stale, "png");
  start();
  EXPECT_TRUE(test_support::eventually([&] { return !fs::exists(stale); }, 10s)) << stale;
}

}  // namespace
