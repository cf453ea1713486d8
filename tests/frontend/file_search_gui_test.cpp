// File search through the real program: the desktop capsule and its card
// and menu windows, driven with real keys and clicks under openbox.
#include <map>
#include <set>

#include "gui_fixture.h"
#include "os/process.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

// File search from the desktop capsule: turned on in the settings, typed
// into with real keys, filtered, revealed through a file manager on the
// session bus, and turned off again from its own menu. Screenshots of the
// expanded bar with its results in both themes go to the artifacts.
class FileSearchGui : public FrontendGui {
 protected:
  void make_tree() {
    tree_ = fs::path(home_.path()) / "tree";
    for (int i = 0; i < 3000; ++i) {
      const fs::path folder = tree_ / ("part-" + std::to_string(i / 300));
      fs::create_directories(folder);
      test_support::write_text((folder / ("notes_" + std::to_string(i) + (i % 2 ? ".txt" : ".md"))).string(), "n");
    }
    fs::create_directories(tree_ / "报表");
    test_support::write_text((tree_ / "报表" / "年度报告.txt").string(), "annual");
    test_support::write_text((tree_ / "报表" / "年度报告.pdf").string(), std::string(40000, 'p'));
    test_support::write_text((tree_ / "报表" / "年度报告-草稿.pdf").string(), std::string(900, 'p'));
  }

  Json request(const std::string& role, Json request, std::chrono::milliseconds timeout = 20s) {
    Json out = probe(role, Json::array({{{"command", "file_search"}, {"args", {{"request", std::move(request)}}}}}),
                     timeout);
    return out.empty() ? Json() : out[0];
  }

  // The text of the rows the card shows, in order.
  std::string card_text() {
    Json v = dom("file-search-results", "[data-probe=file-search-rows]");
    return v.is_object() ? v["text"].get<std::string>() : "";
  }

  std::string wait_card(const std::function<bool(const std::string&)>& ok, std::chrono::milliseconds limit = 20s) {
    std::string text;
    if (test_support::eventually(
            [&] {
              text = card_text();
              return ok(text);
            },
            limit))
      return text;
    ADD_FAILURE() << "the card stayed at: " << text;
    return text;
  }

  // The capsule's layout once its bar is on the screen.
  Json wait_capsule() {
    Json shape;
    test_support::eventually(
        [&] {
          shape = layout();
          return shape.is_object() && shown_at(shape["bar"]).has_value();
        },
        15s);
    return shape;
  }

  // The viewable top-level with exactly this rectangle of a layout.
  std::optional<test_support::X11WindowInfo> shown_at(const Json& rect) {
    for (const auto& w : x11_->viewable_top_levels()) {
      if (w.x == rect["x"].get<int>() && w.y == rect["y"].get<int>() && w.width == rect["width"].get<int>() &&
          w.height == rect["height"].get<int>())
        return w;
    }
    return std::nullopt;
  }

  Json layout() {
    Json state = request("file-search-bar", {{"action", "boot"}});
    return state["ok"] == true ? state["value"]["layout"] : Json();
  }

  // Clicking in main takes the focus from the bar, which collapses; a click
  // on the capsule opens it again on the stored query.
  Json expand_again() {
    Json state = request("file-search-bar", {{"action", "boot"}});
    if (state["ok"] == true && state["value"]["expanded"] == false) {
      mouse(state["value"]["layout"]["bar"], "1");
      wait_dom_in("file-search-bar", "[data-probe=file-search-bar-text]", [](const Json& v) { return v.is_object(); });
    }
    wait_card([](const std::string& t) { return t.find("年度报告") != std::string::npos; });
    // The morph has ended once both windows stand where the layout puts them.
    Json shape;
    EXPECT_TRUE(test_support::eventually([&] {
      shape = layout();
      return shape.is_object() && shown_at(shape["bar"]) && shown_at(shape["card"]);
    })) << "the bar and card never settled: " << shape.dump();
    return shape;
  }

  // Waits for the capsule, opens its menu with a right click and picks an
  // item; answers the capsule's layout.
  Json choose_from_menu(const std::string& item) {
    Json shape = wait_capsule();
    EXPECT_TRUE(shape.is_object() && shown_at(shape["bar"])) << "no capsule: " << shape.dump();
    std::set<std::uint64_t> before;
    for (const auto& w : x11_->viewable_top_levels()) before.insert(w.id);
    mouse(shape["bar"], "3");
    const std::string selector = "[data-probe=file-search-menu-" + item + "]";
    wait_dom_in("file-search-menu", selector, [](const Json& v) { return v.is_object(); });
    std::optional<test_support::X11WindowInfo> menu;
    test_support::eventually(
        [&] {
          for (const auto& w : x11_->viewable_top_levels()) {
            if (!before.contains(w.id) && w.width < 400) menu = w;
          }
          return menu.has_value();
        },
        5s);
    EXPECT_TRUE(menu) << "no menu window";
    // The chosen item may close the menu's window: what it does is waited for after.
    if (menu) click_in("file-search-menu", menu->id, selector, false);
    return shape;
  }

  void mouse(const Json& rect, const std::string& button) {
    const int x = rect["x"].get<int>() + rect["width"].get<int>() / 2;
    const int y = rect["y"].get<int>() + rect["height"].get<int>() / 2;
    // A synced move to where the pointer already is waits in vain: it starts beside.
    keys({"mousemove", std::to_string(x + 2), std::to_string(y + 2)});
    keys({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", button});
    round_trip("file-search-bar");
  }

  fs::path tree_;
};

TEST_F(FileSearchGui, TheCapsuleFindsFiltersRevealsAndTurnsItselfOff) {
  make_tree();
  os::SpawnOptions manager;
  manager.program = PLOVARIX_FAKE_FILE_MANAGER_EXE;
  manager.args = {display_->bus_address()};
  manager.stdout_mode = os::Stdio::Pipe;
  auto file_manager = os::spawn(manager);
  ASSERT_TRUE(file_manager) << file_manager.error();
  ASSERT_EQ(test_support::read_line(file_manager->stdout_fd(), 10000).value_or(""), "ready");

  start();
  Json indexed = request("main", {{"action", "index-configure"}, {"roots", {tree_.string()}}}, 120s);
  ASSERT_EQ(indexed["ok"], true) << indexed.dump();

  open_settings("file-search");
  click("[data-probe=file-search-capsule]");
  Json shape = wait_capsule();
  ASSERT_TRUE(shape.is_object() && shown_at(shape["bar"])) << "no search capsule: " << shape.dump();

  // A click expands the capsule; Latin initials find the Chinese name.
  mouse(shape["bar"], "1");
  wait_dom_in("file-search-bar", "[data-probe=file-search-bar-text]", [](const Json& v) { return v.is_object(); });
  // The keys go to the bar once the window holding the focus covers it;
  // keys lost all the same show in the card below.
  test_support::eventually(
      [&] {
        const Json bar = layout()["bar"];
        auto focus = x11_->info(x11_->focused_top_level());
        if (!bar.is_object() || !focus) return false;
        const int cx = bar["x"].get<int>() + bar["width"].get<int>() / 2;
        const int cy = bar["y"].get<int>() + bar["height"].get<int>() / 2;
        return focus->x <= cx && cx < focus->x + focus->width && focus->y <= cy && cy < focus->y + focus->height;
      },
      5s);
  keys({"type", "--delay", "60", "ndbg"});
  std::string rows = wait_card([](const std::string& t) { return t.find("年度报告") != std::string::npos; });
  EXPECT_EQ(rows.find("notes_"), std::string::npos) << rows;

  // The bar's own shape fills its native window: the page's shape has the
  // window's size, so no transparent margin takes clicks.
  shape = layout();
  Json drawn = dom("file-search-bar", "[data-probe=file-search-shape]");
  ASSERT_TRUE(drawn.is_object());
  const double scale = drawn["devicePixelRatio"].get<double>();
  EXPECT_NEAR(drawn["rect"]["width"].get<double>() * scale, shape["bar"]["width"].get<double>(), 2.0);
  EXPECT_NEAR(drawn["rect"]["height"].get<double>() * scale, shape["bar"]["height"].get<double>(), 2.0);

  // Screenshots in both languages and themes, from the context the main
  // window sends; English in main re-labels the open card.
  fs::create_directories(kArtifacts);
  for (const char* lang : {"zh", "en"}) {
    open_settings("general");
    click(std::string("[data-probe=language] [data-value=") + lang + "]");
    const std::string page_lang = std::string(lang) == "zh" ? "zh-CN" : "en";
    wait_dom_in("file-search-results", "html", [&](const Json& v) { return v["lang"] == page_lang; });
    for (const char* theme : {"light", "dark"}) {
      open_settings("general");
      click(std::string("[data-probe=theme] [data-value=") + theme + "]");
      wait_dom_in("file-search-results", "html", [&](const Json& v) { return v["theme"] == theme; });
      shape = expand_again();
      for (const char* part : {"bar", "card"}) {
        auto window = shown_at(shape[part]);
        ASSERT_TRUE(window) << part << " not shown";
        const std::string name = std::string("file-search-") + part + "-" + lang + "-" + theme + ".png";
        EXPECT_TRUE(x11_->save_png(window->id, kArtifacts / name));
      }
    }
  }
  Json total = wait_dom_in("file-search-results", "[data-probe=file-search-card-total]",
                           [](const Json& v) { return v["text"].get<std::string>().find("results") != std::string::npos; });
  EXPECT_NE(total["text"].get<std::string>().find("3 results"), std::string::npos) << total.dump();

  // The extension filter and the "largest" sort reorder the rows.
  Json filtered = request("file-search-results", {{"action", "query"}, {"extension", "pdf"}, {"sort", "largest"}});
  ASSERT_EQ(filtered["ok"], true) << filtered.dump();
  rows = wait_card([](const std::string& t) { return t.find(".txt") == std::string::npos && t.find("pdf") != std::string::npos; });
  EXPECT_LT(rows.find("年度报告.pdf"), rows.find("年度报告-草稿.pdf")) << rows;
  filtered = request("file-search-results", {{"action", "query"}, {"extension", ""}, {"sort", "smallest"}});
  ASSERT_EQ(filtered["ok"], true) << filtered.dump();
  rows = wait_card([](const std::string& t) { return t.find(".txt") != std::string::npos; });
  EXPECT_LT(rows.find("年度报告.txt"), rows.find("年度报告.pdf")) << rows;

  // A file made while the card is open shows up without retyping.
  test_support::write_text((tree_ / "报表" / "年度报告-新.txt").string(), "new");
  rows = wait_card([](const std::string& t) { return t.find("年度报告-新") != std::string::npos; }, 40s);

  // Enter asks the file manager to show the best match.
  keys({"key", "Return"});
  const std::string shown = test_support::read_line(file_manager->stdout_fd(), 10000).value_or("(none)");
  EXPECT_EQ(shown.rfind("ShowItems file://", 0), 0u) << shown;
  EXPECT_NE(shown.find("%E5%B9%B4%E5%BA%A6%E6%8A%A5%E5%91%8A"), std::string::npos) << shown;

  // A right click opens the menu: "open tool" brings main to its search
  // page; "disable capsule" closes the windows and turns the setting off.
  choose_from_menu("open");
  wait_dom("[data-probe=file-search-tool]", [](const Json& v) { return v.is_object(); });
  shape = choose_from_menu("disable");
  test_support::eventually([&] { return !shown_at(shape["bar"]); }, 5s);
  EXPECT_FALSE(shown_at(shape["bar"]));
  EXPECT_FALSE(shown_at(shape["card"]));
  open_settings("file-search");
  wait_dom("[data-probe=file-search-capsule]", [](const Json& v) { return v["checked"] == false; });
}

// The capsule moved with the pointer stays where it was put, also after a
// restart.
TEST_F(FileSearchGui, TheCapsuleOpensWhereItWasDraggedAfterARestart) {
  start();
  ASSERT_EQ(request("main", {{"action", "configure"}, {"enabled", true}})["ok"], true);
  Json shape = wait_capsule();
  ASSERT_TRUE(shape.is_object() && shown_at(shape["bar"])) << shape.dump();
  const auto bar = shown_at(shape["bar"]);
  ASSERT_TRUE(bar);
  // The anchor the settings file holds (null while it holds none).
  auto saved_anchor = [&] {
    // The program writes while this looks: errors end the look, not the test.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home_.root(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path().filename() != "file-search-settings.json") continue;
      auto saved = payload::parse_json(test_support::read_text(it->path()));
      if (saved && saved->is_object() && saved->contains("anchor")) return (*saved)["anchor"];
    }
    return Json();
  };
  const Json anchor_before = saved_anchor();
  const int x = shape["bar"]["x"].get<int>() + 40;
  const int y = shape["bar"]["y"].get<int>() + 24;
  keys({"mousemove", std::to_string(x + 2), std::to_string(y + 2)});
  keys({"mousemove", "--sync", std::to_string(x), std::to_string(y), "mousedown", "1"});
  // Past the page's drag threshold; the window manager takes the drag some
  // time after, on a loaded machine after several motions: nudge here until
  // the bar moves, so that from then on it keeps the pointer's distance.
  keys({"mousemove", "--sync", std::to_string(x + 20), std::to_string(y + 15)});
  int nudge = 0;
  ASSERT_TRUE(test_support::eventually([&] {
    keys({"mousemove", std::to_string(x + 20 + (++nudge % 2)), std::to_string(y + 15)});
    auto now = x11_->info(bar->id);
    return now && (now->x != bar->x || now->y != bar->y);
  })) << "the bar never followed the pointer";
  for (int step = 2; step <= 20; ++step) {
    keys({"mousemove", "--sync", std::to_string(x + step * 20), std::to_string(y + step * 15)});
  }
  // The last motions may still be on their way to the window manager.
  EXPECT_TRUE(test_support::eventually([&] {
    keys({"mousemove", std::to_string(x + 400 + (++nudge % 2)), std::to_string(y + 300)});
    auto now = x11_->info(bar->id);
    return now && now->x >= bar->x + 378 && now->y >= bar->y + 283;
  })) << "the bar stopped short of the pointer";
  keys({"mouseup", "1"});
  // The bar eases into place after the button is let go and the settings
  // file is written once it stands: read the layout only after that.
  EXPECT_TRUE(test_support::eventually([&] {
    const Json now = saved_anchor();
    return now.is_object() && now != anchor_before;
  })) << "the dragged place was not saved";
  Json moved;
  EXPECT_TRUE(test_support::eventually([&] {
    moved = layout();
    return moved.is_object() && shown_at(moved["bar"]).has_value();
  })) << "the bar does not stand where the layout puts it: " << moved.dump();
  ASSERT_TRUE(moved.is_object());
  // The bar travelled as far as the pointer did after the drag was taken.
  EXPECT_NEAR(moved["anchor"]["x"].get<int>(), shape["anchor"]["x"].get<int>() + 380, 40) << moved.dump();
  EXPECT_NEAR(moved["anchor"]["y"].get<int>(), shape["anchor"]["y"].get<int>() + 285, 40) << moved.dump();

  finish_program();
  start();
  Json again = wait_capsule();
  ASSERT_TRUE(again.is_object() && shown_at(again["bar"])) << again.dump();
  EXPECT_EQ(again["anchor"]["x"], moved["anchor"]["x"]) << again.dump();
  EXPECT_EQ(again["anchor"]["y"], moved["anchor"]["y"]) << again.dump();
}

// The capsule, its card and its menu against the WCAG 2.1 A and AA rules in
// both themes and languages.
TEST_F(FileSearchGui, TheSearchWindowsPassTheWcagRules) {
  make_tree();
  start();
  Json indexed = request("main", {{"action", "index-configure"}, {"roots", {tree_.string()}}}, 120s);
  ASSERT_EQ(indexed["ok"], true) << indexed.dump();
  open_settings("file-search");
  click("[data-probe=file-search-capsule]");
  Json shape = wait_capsule();
  ASSERT_TRUE(shape.is_object() && shown_at(shape["bar"])) << "no search capsule: " << shape.dump();
  mouse(shape["bar"], "1");
  wait_dom_in("file-search-bar", "[data-probe=file-search-bar-text]", [](const Json& v) { return v.is_object(); });
  Json typed = request("file-search-bar", {{"action", "query"}, {"text", "ndbg"}});
  ASSERT_EQ(typed["ok"], true) << typed.dump();
  wait_card([](const std::string& t) { return t.find("年度报告") != std::string::npos; });
  std::map<std::string, std::vector<std::string>> found;
  for (const std::string lang : {"zh", "en"}) {
    for (const std::string theme : {"light", "dark"}) {
      const std::string where = lang + "-" + theme;
      press({"[data-probe=nav-settings]", "[data-probe=settings-general]", "[data-probe=language] [data-value=" + lang + "]",
             "[data-probe=theme] [data-value=" + theme + "]"});
      wait_dom_in("file-search-results", "html",
                  [&](const Json& v) { return v["theme"] == theme && v["lang"].get<std::string>().starts_with(lang); });
      shape = expand_again();
      for (const std::string role : {"file-search-bar", "file-search-results"}) {
        if (auto list = wcag_violations(role); !list.empty()) found[role + " " + where] = std::move(list);
      }
      // The menu, opened with a right click and left with Escape. On a busy
      // machine a right click soon after the language switch may open none:
      // this test is about the menu's page, so it clicks again.
      const bool menu_open = test_support::eventually(
          [&] {
            mouse(shape["bar"], "3");
            return test_support::eventually(
                [&] {
                  const Json item = dom("file-search-menu", "[data-probe=file-search-menu-open]");
                  return item.is_object() && item["rect"]["width"].get<double>() > 0;
                },
                3s);
          },
          40s);
      ASSERT_TRUE(menu_open) << "no menu in " << where;
      settle("file-search-menu", 200ms);
      if (auto list = wcag_violations("file-search-menu"); !list.empty()) found["file-search-menu " + where] = std::move(list);
      for (const auto& w : x11_->viewable_top_levels()) {
        if (w.width < 400 && w.height > 60) EXPECT_TRUE(x11_->save_png(w.id, kArtifacts / ("file-search-menu-" + where + ".png")));
      }
      keys({"key", "Escape"});
    }
  }
  for (const auto& [where, list] : found) {
    std::string text;
    for (const auto& line : list) text += "\n  " + line;
    ADD_FAILURE() << where << " breaks " << list.size() << " rule checks:" << text;
  }
}

}  // namespace
