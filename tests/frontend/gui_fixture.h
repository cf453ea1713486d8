#pragma once
// The real program with the test bundle on a display of its own (openbox,
// a compositor, a window of one known colour), used as a user would: real
// clicks and keys through xdotool, the page read back through the probe
// runner. Shared by the front end's GUI suites.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "os/process.h"
#include "payload/read.h"
#include "support/display.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/gui_process.h"
#include "support/gui_suite.h"
#include "support/temp_home.h"
#include "support/x11_probe.h"

namespace frontend_gui {

using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

const fs::path kProgram = test_support::GuiSuite::probe_program();
const fs::path kArtifacts = fs::path(PLOVARIX_BINARY_DIR) / "artifacts";
constexpr char kMainTitle[] = "PlovArix Desktop";
constexpr char kOverlayTitle[] = "PlovArix Screen Picker";
constexpr char kRootColour[] = "#0A7FFF";

class FrontendGui : public test_support::GuiSuite {
 protected:
  static void SetUpTestSuite() {
    start_display({.display = {.width = 1920, .height = 1040},
                   .compositor = true,
                   .root_colour = kRootColour,
                   .colour_tile = true});
  }
  static void TearDownTestSuite() { stop_display(); }

  test_support::Environment env() const { return environment(); }

  // Starts the program and waits until main shows its page.
  void start() {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(wait_dom("[data-probe=page-home]", [](const Json&) { return true; }, 300).is_object())
        << "the home page never answered the probe";
  }

  // Waits until the element's text (or checked state) satisfies `ok`, for
  // `tries` times 0.4 s (a probe's answer and a pause, as counted before).
  // The data-probe names of main's elements that match, in page order.
  std::vector<std::string> names(const std::string& selector) {
    Json out = probe("main", Json::array({{{"list", selector}}}));
    std::vector<std::string> list;
    if (!out.empty() && out[0]["value"].is_array()) {
      for (const auto& name : out[0]["value"]) list.push_back(name.get<std::string>());
    }
    return list;
  }

  Json wait_dom(const std::string& selector, const std::function<bool(const Json&)>& ok, int tries = 60) {
    return wait_dom_in("main", selector, ok, tries);
  }

  Json wait_dom_in(const std::string& role, const std::string& selector, const std::function<bool(const Json&)>& ok,
                   int tries = 60) {
    Json value;
    if (test_support::eventually(
            [&] {
              value = dom(role, selector);
              return value.is_object() && ok(value);
            },
            tries * 400ms))
      return value;
    ADD_FAILURE() << selector << " stayed " << value.dump();
    return value;
  }

  // The screen point at a fraction of an element's box in main's page.
  std::optional<std::pair<int, int>> screen_point(const Json& element, double fx = 0.5, double fy = 0.5) {
    return screen_point_in(main_, element, fx, fy);
  }

  std::optional<std::pair<int, int>> screen_point_in(std::uint64_t top_level, const Json& element, double fx = 0.5,
                                                     double fy = 0.5) {
    auto window = x11_->info(top_level);
    if (!window || !element.is_object()) return std::nullopt;
    const double scale = element["devicePixelRatio"].get<double>();
    const auto& r = element["rect"];
    return std::pair{window->x + static_cast<int>((r["x"].get<double>() + r["width"].get<double>() * fx) * scale),
                     window->y + static_cast<int>((r["y"].get<double>() + r["height"].get<double>() * fy) * scale)};
  }

  // A real click in the middle of an element of main's page.
  void click(const std::string& selector) { click_in("main", main_, selector); }

  // The same in the page of another window, shown as this top-level; returns
  // once the page has handled it, unless the click may close its window.
  void click_in(const std::string& role, std::uint64_t top_level, const std::string& selector,
                bool page_stays = true) {
    Json element = wait_dom_in(role, selector, [](const Json& v) { return v["rect"]["width"].get<double>() > 0; });
    ASSERT_TRUE(element.is_object());
    // An element below the fold is brought into view first.
    element = probe(role, Json::array({{{"scroll", selector}}, {{"dom", selector}}}))[1]["value"];
    ASSERT_TRUE(element.is_object());
    auto point = screen_point_in(top_level, element);
    ASSERT_TRUE(point);
    const auto [x, y] = *point;
    // A synced move to where the pointer already is waits in vain, so a
    // second click on the same spot starts from beside it.
    (void)run("xdotool", {"mousemove", std::to_string(x + 2), std::to_string(y + 2)});
    ASSERT_NE(run("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}), "failed");
    if (page_stays) round_trip(role);
  }

  void keys(std::vector<std::string> args) { ASSERT_NE(run("xdotool", std::move(args)), "failed"); }

  // The viewable top levels now, to tell a window that shows up later.
  std::set<std::uint64_t> top_levels() {
    std::set<std::uint64_t> ids;
    for (const auto& w : x11_->viewable_top_levels()) ids.insert(w.id);
    return ids;
  }

  // A top level wider than `min_width` that is not main nor among `before`
  // (a dialog, another program's window), once it shows up within 8 s.
  std::optional<std::uint64_t> wait_new_top_level(const std::set<std::uint64_t>& before, int min_width) {
    std::optional<std::uint64_t> found;
    test_support::eventually(
        [&] {
          for (const auto& w : x11_->viewable_top_levels()) {
            if (!before.contains(w.id) && w.id != main_ && w.title != kMainTitle && w.width > min_width) {
              found = w.id;
              break;
            }
          }
          return found.has_value();
        },
        8s);
    return found;
  }

  // The screenshot windows of the program, viewable ones only.
  std::vector<std::uint64_t> viewable_screenshot_windows() const {
    std::vector<std::uint64_t> out;
    for (auto id : x11_->windows_titled("PlovArix Screenshot")) {
      if (auto i = x11_->info(id); i && i->viewable) out.push_back(id);
    }
    return out;
  }

  // The capture editor once it covers the screen, within `tries` tenths of a second.
  std::optional<std::uint64_t> wait_capture_editor(int tries = 20) {
    std::optional<std::uint64_t> found;
    test_support::eventually(
        [&] {
          for (auto id : viewable_screenshot_windows()) {
            if (auto info = x11_->info(id); info && info->width >= 1900) {
              found = id;
              break;
            }
          }
          return found.has_value();
        },
        tries * 100ms);
    return found;
  }

  // A dragged selection on the capture editor, in screen pixels.
  void drag_selection(int left, int top, int width, int height) {
    keys({"mousemove", "--sync", std::to_string(left), std::to_string(top), "mousedown", "1", "mousemove",
          std::to_string(left + width / 2), std::to_string(top + height / 2), "mousemove",
          std::to_string(left + width), std::to_string(top + height), "mouseup", "1"});
  }

  // A real click on a control of the capture editor shown as `editor`.
  void press_in_editor(std::uint64_t editor, const std::string& selector) {
    Json button;
    test_support::eventually(
        [&] {
          button = dom("screenshot-capture", selector);
          return button.is_object();
        },
        30s);  // the editor's first paint is slow on a busy machine
    ASSERT_TRUE(button.is_object()) << selector;
    auto point = screen_point_in(editor, button);
    ASSERT_TRUE(point);
    keys({"mousemove", "--sync", std::to_string(point->first), std::to_string(point->second), "click", "1"});
  }

  // The files under the output root's "Screenshots", once there are `count`.
  std::vector<fs::path> saved_screenshots(std::size_t count) {
    const fs::path folder = fs::path(home_.path()) / "Downloads" / "PlovArix" / "Screenshots";
    std::vector<fs::path> saved;
    test_support::eventually(
        [&] {
          saved.clear();
          std::error_code ec;
          for (const auto& entry : fs::directory_iterator(folder, ec)) saved.push_back(entry.path());
          return saved.size() >= count;
        },
        5s);
    return saved;
  }

  // The WCAG 2.1 A and AA rules that the page of `role` breaks after `steps`
  // (axe-core in the window's own webview), one line per element; a missing
  // answer is one line too.
  std::vector<std::string> wcag_violations(const std::string& role, Json steps = Json::array()) {
    const std::size_t before = steps.size();
    steps.push_back({{"axe", true}});
    Json out = probe(role, std::move(steps), 60s);
    std::vector<std::string> found;
    if (out.size() != before + 1 || out.back()["ok"] != true) {
      found.push_back("no answer: " + (out.empty() ? std::string("none") : out.back().dump()));
      return found;
    }
    for (const auto& rule : out.back()["value"]) {
      for (const auto& node : rule["nodes"]) {
        found.push_back(rule["id"].get<std::string>() + " at " + node["target"].get<std::string>() + ": " +
                        node["summary"].get<std::string>());
      }
    }
    return found;
  }

  // Clicks made by the page's own script, in one request: for the choices
  // on the way, where the real pointer adds nothing but time.
  void press(const std::vector<std::string>& selectors) {
    Json steps = Json::array();
    for (const auto& selector : selectors) {
      steps.push_back({{"click", selector}});
      steps.push_back({{"quiet", 50}});
    }
    Json out = probe("main", std::move(steps));
    for (std::size_t i = 0; i < selectors.size(); ++i) {
      EXPECT_TRUE(out.size() > i * 2 && out[i * 2]["ok"] == true) << selectors[i] << " is missing";
    }
  }

  // Replaces what a field holds with `text`, typed as a user would.
  void type_into(const std::string& selector, const std::string& text) {
    click(selector);
    keys({"key", "ctrl+a", "BackSpace"});
    keys({"type", "--delay", "15", text});
    round_trip("main");
  }

  Json calls() {
    Json log = probe("main", Json::array({{{"calls", "read"}}}));
    return log.empty() ? Json::array() : log[0]["value"];
  }

  // The arguments of each logged call of `command` (null for a call sent
  // without any: the log then has no "args" key).
  Json calls_of(const std::string& command) {
    Json out = Json::array();
    for (const auto& c : calls()) {
      if (c.value("command", "") == command) out.push_back(c.value("args", Json()));
    }
    return out;
  }

  void clear_calls() { probe("main", Json::array({{{"calls", "clear"}}})); }

  // The shell's drop event, as a drop of these paths on the window gives it,
  // sent again until `selector` shows it landed (`ok`): a tool page that is
  // still loading hears drops only once it listens, and its lists keep a
  // path once however often it is dropped.
  Json drop_paths(
      const std::vector<fs::path>& paths, const std::string& selector,
      const std::function<bool(const Json&)>& ok = [](const Json&) { return true; }) {
    Json list = Json::array();
    for (const auto& p : paths) list.push_back(p.string());
    Json value;
    const bool landed = test_support::eventually(
        [&] {
          Json answer = call("main", "plugin:event|emit",
                             {{"event", "window:drag-drop"}, {"payload", {{"type", "drop"}, {"paths", list}}}});
          EXPECT_EQ(answer["ok"], true) << answer.dump();
          return test_support::eventually(
              [&] {
                value = dom("main", selector);
                return value.is_object() && ok(value);
              },
              3s);
        },
        40s);
    if (!landed) ADD_FAILURE() << selector << " stayed " << value.dump() << " after dropping " << list.dump();
    return value;
  }

  // Types `path` into GTK's chooser shown as `dialog` and accepts it: each
  // try waits until the chooser holds the focus, opens the location field
  // (Ctrl+L), replaces its text and presses Return, once more for a folder
  // (the first Return enters it). True once the dialog is gone.
  bool choose_in_chooser(std::uint64_t dialog, const std::string& path) {
    bool closed = false;
    for (int attempt = 1; attempt <= 3 && !closed; ++attempt) {
      x11_->focus(dialog);
      (void)run("xdotool", {"windowactivate", "--sync", std::to_string(dialog)});
      test_support::eventually([&] { return x11_->focused_top_level() == dialog; }, 3s);
      // GTK's chooser shows no sign of taking keys once focused, nor of its
      // location field having opened: a loaded machine gets longer each try.
      std::this_thread::sleep_for(attempt * 200ms);
      keys({"key", "ctrl+l"});
      std::this_thread::sleep_for(attempt * 200ms);  // the location field opening, unseen from outside
      keys({"key", "ctrl+a"});
      keys({"type", "--delay", "20", path});
      std::this_thread::sleep_for(attempt * 300ms);  // the typed path taken in by the chooser, unseen from outside
      keys({"key", "Return"});
      if (!x11_->wait_viewable(dialog, false, attempt * 500)) keys({"key", "Return"});
      closed = x11_->wait_viewable(dialog, false, 3000);
    }
    return closed;
  }

  // Opens a tool with a real click on its sidebar item.
  void open_tool(const std::string& id) {
    click("[data-probe=nav-tool-" + id + "]");
    wait_dom("[data-probe=page-tool-" + id + "]", [](const Json& v) { return v.is_object(); });
  }

  // One file dropped until the tool lists it under `inputs`-item.
  void drop_file_on(const std::string& inputs, const fs::path& path) { drop_paths({path}, "[data-probe=" + inputs + "-item]"); }

  void open_settings(const std::string& section) {
    click("[data-probe=nav-settings]");
    click("[data-probe=settings-" + section + "]");
  }
};

}  // namespace frontend_gui
