// Every page of the main window checked against the WCAG 2.1 A and AA rules
// (axe-core, run inside the program's own webview) in both themes and
// languages and with every accent colour, and walked by keyboard: the skip
// link, the heading that takes focus after a page change, the document's
// title, Tab kept inside an open dialog.
#include <unistd.h>

#include <map>

#include "gui_fixture.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

class AccessGui : public FrontendGui {
 protected:
  // The navigation's pages, each settings section included, as the clicks
  // that reach them.
  std::vector<std::vector<std::string>> every_page() {
    std::vector<std::vector<std::string>> pages;
    for (const auto& entry : names("nav [data-probe^=nav-]")) {
      if (entry != "nav-settings") pages.push_back({entry});
    }
    press({"[data-probe=nav-settings]"});
    for (const auto& section : names("[data-probe=page-settings] [data-probe^=settings-]")) {
      pages.push_back({"nav-settings", section});
    }
    return pages;
  }

  // Opens a page with the page's own clicks and answers the rules it breaks,
  // one line per element.
  std::vector<std::string> violations(const std::vector<std::string>& page) {
    Json steps = Json::array();
    for (const auto& entry : page) {
      steps.push_back({{"click", "[data-probe=" + entry + "]"}});
      steps.push_back({{"quiet", 150}});
    }
    return wcag_violations("main", std::move(steps));
  }

  void pick(const std::string& setting, const std::string& value, const std::string& attribute,
            const std::string& expected) {
    press({"[data-probe=nav-settings]", "[data-probe=settings-general]",
           "[data-probe=" + setting + "] [data-value=" + value + "]"});
    wait_dom("html", [&](const Json& v) { return v[attribute] == expected; });
  }

  Json focused() {
    Json out = probe("main", Json::array({{{"focused", true}}}));
    return out.empty() ? Json() : out[0]["value"];
  }

  void report(const std::map<std::string, std::vector<std::string>>& found) {
    for (const auto& [where, list] : found) {
      std::string text;
      for (const auto& line : list) text += "\n  " + line;
      ADD_FAILURE() << where << " breaks " << list.size() << " rule checks:" << text;
    }
  }
};

TEST_F(AccessGui, EveryPageInBothThemesAndLanguagesPassesTheWcagRules) {
  start();
  const auto pages = every_page();
  ASSERT_GE(pages.size(), 20u);
  std::map<std::string, std::vector<std::string>> found;
  for (const std::string lang : {"zh", "en"}) {
    pick("language", lang, "lang", lang == "zh" ? "zh-CN" : "en");
    for (const std::string theme : {"light", "dark"}) {
      pick("theme", theme, "theme", theme);
      for (const auto& page : pages) {
        auto list = violations(page);
        if (!list.empty()) found[page.back() + " (" + lang + ", " + theme + ")"] = std::move(list);
      }
    }
  }
  report(found);
}

TEST_F(AccessGui, EveryAccentColourKeepsItsTextsReadable) {
  start();
  press({"[data-probe=nav-settings]", "[data-probe=settings-general]"});
  const auto accents = names("[data-probe^=accent-]");
  ASSERT_EQ(accents.size(), 5u);
  // A page with a primary button that can be pressed, an accent badge and
  // the highlighted sidebar entry.
  const std::vector<std::vector<std::string>> pages = {
      {"nav-settings", "settings-general"}, {"nav-tool-color-picker"}, {"nav-home"}};
  std::map<std::string, std::vector<std::string>> found;
  for (const std::string theme : {"light", "dark"}) {
    pick("theme", theme, "theme", theme);
    for (const auto& accent : accents) {
      press({"[data-probe=nav-settings]", "[data-probe=settings-general]", "[data-probe=" + accent + "]"});
      for (const auto& page : pages) {
        auto list = violations(page);
        if (!list.empty()) found[page.back() + " (" + accent + ", " + theme + ")"] = std::move(list);
      }
    }
  }
  report(found);
}

TEST_F(AccessGui, AccentSwatchesAreNamedByTheirColourInThePagesLanguage) {
  start();
  for (const auto& [lang, html_lang, blue] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"zh", "zh-CN", "蓝色"}, {"en", "en", "Blue"}}) {
    pick("language", lang, "lang", html_lang);
    Json out = probe("main", Json::array({{{"list", "[data-probe^=accent-][aria-label^=\"#\"]"}},
                                          {{"list", "[data-probe=accent-accentBlue][aria-label=\"" + blue + "\"]"}}}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0]["value"].empty()) << "swatches named by their code: " << out[0].dump();
    EXPECT_EQ(out[1]["value"].size(), 1u) << "the blue swatch is not called " << blue;
  }
}

TEST_F(AccessGui, KeyboardReachesEachPagesFirstControlThroughTheSkipLink) {
  start();
  const auto pages = every_page();
  ASSERT_GE(pages.size(), 20u);
  pick("language", "en", "lang", "en");
  // The keyboard goes to the program's window.
  click("[data-probe=page-settings] h1");
  for (const auto& page : pages) {
    const std::string where = page.back();
    std::vector<std::string> clicks;
    for (const auto& entry : page) clicks.push_back("[data-probe=" + entry + "]");
    press(clicks);
    settle("main", 150ms);
    // A page change puts focus on the page's heading and its name in the title.
    Json heading = focused();
    ASSERT_TRUE(heading.is_object()) << where;
    EXPECT_TRUE(heading["tag"] == "h1" || heading["tag"] == "h2") << where << ": focus is on " << heading.dump();
    EXPECT_TRUE(heading["inContent"].get<bool>()) << where << ": " << heading.dump();
    const std::string name = heading["text"].get<std::string>();
    EXPECT_FALSE(name.empty()) << where;
    EXPECT_TRUE(heading["title"].get<std::string>().starts_with(name)) << where << ": " << heading.dump();

    // From the window's start the first Tab reaches the skip link, Enter
    // follows it to the heading, and the page's first control is at most
    // three Tab stops further.
    probe("main", Json::array({{{"blur", true}}}));
    keys({"key", "Tab"});
    round_trip("main");
    Json skip = focused();
    ASSERT_EQ(skip["probe"], "skip-link") << where << ": the first Tab reached " << skip.dump();
    keys({"key", "Return"});
    round_trip("main");
    const Json followed = focused();
    EXPECT_EQ(followed["text"], name) << where;
    // A page without a control of its own (an empty list) has nothing to reach.
    if (followed["pageHasControl"] != true) continue;
    bool reached = false;
    Json now;
    for (int i = 0; i < 3 && !reached; ++i) {
      keys({"key", "Tab"});
      round_trip("main");
      now = focused();
      reached = now["control"] == true && now["inContent"] == true && now["firstControl"] == true;
    }
    EXPECT_TRUE(reached) << where << ": three Tabs after the skip link reached " << now.dump();
  }
}

TEST_F(AccessGui, TabStaysInsideAnOpenDialog) {
  // A clean-up asks first, in a dialog of its own: the fixture stands for the
  // system folders, with one old file of the user it cleans for.
  const fs::path system = home_.outside() / "system";
  const fs::path aged = system / "var" / "tmp" / "aged.tmp";
  fs::create_directories(aged.parent_path());
  test_support::write_text(aged, std::string(40960, 't'));
  fs::last_write_time(aged, fs::file_time_type::clock::now() - std::chrono::hours(24 * 10));
  program_env_.emplace_back("PLOVARIX_TEST_CLEANUP_ROOT", system.string());
  program_env_.emplace_back("PKEXEC_UID", "65534");
  if (::geteuid() != 0) GTEST_SKIP() << "a clean-up run needs root";
  ASSERT_EQ(::chown(aged.c_str(), 65534, 65534), 0);
  start();
  open_tool("system-cleanup");
  click("[data-probe=cleanup-run-low]");
  ASSERT_TRUE(wait_dom("[aria-modal=true]", [](const Json& v) { return v.is_object(); }).is_object());
  for (int i = 0; i < 6; ++i) {
    keys({"key", "Tab"});
    round_trip("main");
    Json now = focused();
    EXPECT_EQ(now["inDialog"], true) << "Tab " << i + 1 << " left the dialog for " << now.dump();
  }
  for (int i = 0; i < 3; ++i) {
    keys({"key", "shift+Tab"});
    round_trip("main");
    EXPECT_EQ(focused()["inDialog"], true) << "Shift+Tab " << i + 1 << " left the dialog";
  }
  keys({"key", "Escape"});
  round_trip("main");
  EXPECT_FALSE(dom("main", "[aria-modal=true]").is_object());
}

}  // namespace
