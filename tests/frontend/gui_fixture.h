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
#include "support/file_text.h"
#include "support/gui_process.h"
#include "support/temp_home.h"
#include "support/x11_probe.h"

namespace frontend_gui {

using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

const fs::path kProgram = fs::path(PLOVARIX_BINARY_DIR) / "plovarix-desktop-probe";
const fs::path kArtifacts = fs::path(PLOVARIX_BINARY_DIR) / "artifacts";
constexpr char kMainTitle[] = "PlovArix Desktop";
constexpr char kOverlayTitle[] = "PlovArix Screen Picker";
constexpr char kRootColour[] = "#0A7FFF";

class FrontendGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display = test_support::TestDisplay::start({.width = 1920, .height = 1040});
    ASSERT_TRUE(display) << display.error();
    display_ = display->release();
    ASSERT_NE(run("xsetroot", {"-solid", kRootColour}), "failed");
    for (const char* program : {"openbox", "xcompmgr"}) {
      os::SpawnOptions options;
      options.program = program;
      options.env_set = display_->environment();
      auto started = os::spawn(options);
      ASSERT_TRUE(started) << program << ": " << started.error();
      helpers_.push_back(new os::Child(std::move(*started)));
    }
    bool running = false;
    for (int i = 0; i < 100 && !running; ++i) {
      running = run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
      if (!running) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(running) << "openbox did not start";
    // The compositor paints a root without a background pixmap grey, so the
    // known colour is also shown by a window of its own, beside main.
    tile_ = (fs::temp_directory_path() / ("plovarix-colour-" + std::to_string(::getpid()) + ".png")).string();
    ASSERT_NE(run("convert", {"-size", "200x280", std::string("xc:") + kRootColour, tile_}), "failed");
    os::SpawnOptions viewer;
    viewer.program = "display";
    viewer.args = {"-geometry", "+1700+120", "-title", "known colour", tile_};
    viewer.env_set = display_->environment();
    auto shown = os::spawn(viewer);
    ASSERT_TRUE(shown) << shown.error();
    helpers_.push_back(new os::Child(std::move(*shown)));
    test_support::X11Probe probe = std::move(*test_support::X11Probe::open(display_->display()));
    ASSERT_TRUE(probe.wait_for_window("known colour", true, 10000));
  }
  static void TearDownTestSuite() {
    for (auto* child : helpers_) delete child;
    helpers_.clear();
    fs::remove(tile_);
    delete display_;
  }

  static std::string run(const std::string& program, std::vector<std::string> args) {
    return display_->run(program, std::move(args));
  }

  void SetUp() override {
    tmp_ = fs::path(home_.path()) / "tmp";
    fs::create_directories(tmp_);
    auto probe = test_support::X11Probe::open(display_->display());
    ASSERT_TRUE(probe) << probe.error();
    x11_.emplace(std::move(*probe));
  }

  void TearDown() override {
    if (app_ && app_->alive()) ::kill(app_->pid(), SIGTERM);
    if (app_) app_->finish(10s);
  }

  test_support::Environment env() const {
    auto out = display_->environment();
    for (auto& v : home_.environment()) out.push_back(v);
    out.emplace_back("TMPDIR", tmp_.string());
    return out;
  }

  // Starts the program and waits until main shows its page.
  void start() {
    auto app = test_support::Running::start(kProgram, {}, env());
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
    auto main = x11_->wait_for_window(kMainTitle, true, 30000);
    ASSERT_TRUE(main) << "no main window";
    main_ = *main;
    Json ready;
    for (int i = 0; i < 3 && !ready.is_object(); ++i) ready = dom("main", "[data-probe=page-home]");
    ASSERT_TRUE(ready.is_object()) << "the home page never answered the probe";
  }

  // One probe request in a window's page; the results of its steps.
  Json probe(const std::string& role, Json steps, std::chrono::milliseconds timeout = 20s) {
    const int id = ++next_id_;
    const fs::path request = tmp_ / ("plovarix-probe-" + role + ".json");
    const fs::path result = tmp_ / ("plovarix-probe-" + role + "-result.json");
    test_support::write_text(request.string() + ".part", Json{{"id", id}, {"steps", std::move(steps)}}.dump());
    fs::rename(request.string() + ".part", request);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      if (fs::exists(result, ec)) {
        auto parsed = payload::parse_json(test_support::read_text(result));
        if (parsed && (*parsed)["id"] == id) return (*parsed)["results"];
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "no probe answer from " << role;
    return Json::array();
  }

  Json call(const std::string& role, const std::string& command, Json args = Json::object()) {
    Json out = probe(role, Json::array({{{"command", command}, {"args", std::move(args)}}}));
    return out.empty() ? Json() : out[0];
  }

  Json dom(const std::string& role, const std::string& selector) {
    Json out = probe(role, Json::array({{{"dom", selector}}}));
    return out.empty() ? Json() : out[0]["value"];
  }

  // Waits until the element's text (or checked state) satisfies `ok`.
  Json wait_dom(const std::string& selector, const std::function<bool(const Json&)>& ok, int tries = 60) {
    return wait_dom_in("main", selector, ok, tries);
  }

  Json wait_dom_in(const std::string& role, const std::string& selector, const std::function<bool(const Json&)>& ok,
                   int tries = 60) {
    Json value;
    for (int i = 0; i < tries; ++i) {
      value = dom(role, selector);
      if (value.is_object() && ok(value)) return value;
      std::this_thread::sleep_for(200ms);
    }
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

  // The same in the page of another window, shown as this top-level.
  void click_in(const std::string& role, std::uint64_t top_level, const std::string& selector) {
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
    std::this_thread::sleep_for(300ms);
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
    for (int i = 0; i < 80; ++i) {
      for (const auto& w : x11_->viewable_top_levels()) {
        if (!before.contains(w.id) && w.id != main_ && w.title != kMainTitle && w.width > min_width) return w.id;
      }
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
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
    for (int j = 0; j < tries; ++j) {
      for (auto id : viewable_screenshot_windows()) {
        if (auto info = x11_->info(id); info && info->width >= 1900) return id;
      }
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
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
    for (int i = 0; i < 30 && !button.is_object(); ++i) {
      button = dom("screenshot-capture", selector);
      if (!button.is_object()) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(button.is_object()) << selector;
    auto point = screen_point_in(editor, button);
    ASSERT_TRUE(point);
    keys({"mousemove", "--sync", std::to_string(point->first), std::to_string(point->second), "click", "1"});
  }

  // The files under the output root's "Screenshots", once there are `count`.
  std::vector<fs::path> saved_screenshots(std::size_t count) {
    const fs::path folder = fs::path(home_.path()) / "Downloads" / "PlovArix" / "Screenshots";
    std::vector<fs::path> saved;
    for (int i = 0; i < 50 && saved.size() < count; ++i) {
      saved.clear();
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(folder, ec)) saved.push_back(entry.path());
      if (saved.size() < count) std::this_thread::sleep_for(100ms);
    }
    return saved;
  }

  void open_settings(const std::string& section) {
    click("[data-probe=nav-settings]");
    click("[data-probe=settings-" + section + "]");
  }

  static inline test_support::TestDisplay* display_ = nullptr;
  static inline std::vector<os::Child*> helpers_;
  static inline std::string tile_;
  test_support::TempHome home_;
  fs::path tmp_;
  std::optional<test_support::X11Probe> x11_;
  std::optional<test_support::Running> app_;
  std::uint64_t main_ = 0;
  int next_id_ = 0;
};

}  // namespace frontend_gui
