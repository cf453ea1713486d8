// The real program with the test bundle on a display of its own (openbox,
// a compositor, a window of one known colour), used as a user would: real
// clicks and keys through xdotool, the page read back through the probe
// runner, the tray through a watcher on the private bus. Screenshots of home
// and settings in both languages and both themes go to <build>/artifacts/.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "os/process.h"
#include "payload/read.h"
#include "support/display.h"
#include "support/file_text.h"
#include "support/gui_process.h"
#include "support/x11_probe.h"
#include "tray_watcher.h"

namespace {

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

  // A real click in the middle of an element of main's page.
  void click(const std::string& selector) { click_in("main", main_, selector); }

  void click_in(const std::string& role, std::uint64_t top_level, const std::string& selector) {
    Json element = wait_dom_in(role, selector, [](const Json& v) { return v["rect"]["width"].get<double>() > 0; });
    ASSERT_TRUE(element.is_object());
    auto window = x11_->info(top_level);
    ASSERT_TRUE(window);
    const double scale = element["devicePixelRatio"].get<double>();
    const auto& r = element["rect"];
    const int x = window->x + static_cast<int>((r["x"].get<double>() + r["width"].get<double>() / 2) * scale);
    const int y = window->y + static_cast<int>((r["y"].get<double>() + r["height"].get<double>() / 2) * scale);
    ASSERT_NE(run("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}), "failed");
    std::this_thread::sleep_for(300ms);
  }

  void keys(std::vector<std::string> args) { ASSERT_NE(run("xdotool", std::move(args)), "failed"); }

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

  std::string wait_card(const std::function<bool(const std::string&)>& ok, int tries = 50) {
    std::string text;
    for (int i = 0; i < tries; ++i) {
      text = card_text();
      if (ok(text)) return text;
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << "the card stayed at: " << text;
    return text;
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
    std::this_thread::sleep_for(500ms);
    return layout();
  }

  // Waits for the capsule, opens its menu with a right click and picks an
  // item; answers the capsule's layout.
  Json choose_from_menu(const std::string& item) {
    Json shape;
    for (int i = 0; i < 50; ++i) {
      shape = layout();
      if (shape.is_object() && shown_at(shape["bar"])) break;
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(shape.is_object() && shown_at(shape["bar"])) << "no capsule: " << shape.dump();
    std::set<std::uint64_t> before;
    for (const auto& w : x11_->viewable_top_levels()) before.insert(w.id);
    mouse(shape["bar"], "3");
    const std::string selector = "[data-probe=file-search-menu-" + item + "]";
    wait_dom_in("file-search-menu", selector, [](const Json& v) { return v.is_object(); });
    std::optional<test_support::X11WindowInfo> menu;
    for (int i = 0; i < 30 && !menu; ++i) {
      for (const auto& w : x11_->viewable_top_levels()) {
        if (!before.contains(w.id) && w.width < 400) menu = w;
      }
      if (!menu) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(menu) << "no menu window";
    if (menu) click_in("file-search-menu", menu->id, selector);
    return shape;
  }

  void mouse(const Json& rect, const std::string& button) {
    const int x = rect["x"].get<int>() + rect["width"].get<int>() / 2;
    const int y = rect["y"].get<int>() + rect["height"].get<int>() / 2;
    // No --sync: the pointer may already be there.
    keys({"mousemove", std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(100ms);
    keys({"click", button});
    std::this_thread::sleep_for(300ms);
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
  Json shape;
  for (int i = 0; i < 75 && !(shape.is_object() && shown_at(shape["bar"])); ++i) {
    std::this_thread::sleep_for(200ms);
    shape = layout();
  }
  ASSERT_TRUE(shape.is_object() && shown_at(shape["bar"])) << "no search capsule: " << shape.dump();

  // A click expands the capsule; Latin initials find the Chinese name.
  mouse(shape["bar"], "1");
  wait_dom_in("file-search-bar", "[data-probe=file-search-bar-text]", [](const Json& v) { return v.is_object(); });
  std::this_thread::sleep_for(500ms);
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
  rows = wait_card([](const std::string& t) { return t.find("年度报告-新") != std::string::npos; }, 100);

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
  for (int i = 0; i < 50 && shown_at(shape["bar"]); ++i) std::this_thread::sleep_for(100ms);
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
  Json shape;
  for (int i = 0; i < 75 && !(shape.is_object() && shown_at(shape["bar"])); ++i) {
    std::this_thread::sleep_for(200ms);
    shape = layout();
  }
  ASSERT_TRUE(shape.is_object() && shown_at(shape["bar"])) << shape.dump();
  const int x = shape["bar"]["x"].get<int>() + 40;
  const int y = shape["bar"]["y"].get<int>() + 24;
  keys({"mousemove", std::to_string(x), std::to_string(y)});
  std::this_thread::sleep_for(100ms);
  keys({"mousedown", "1"});
  for (int step = 1; step <= 20; ++step) {
    keys({"mousemove", std::to_string(x + step * 20), std::to_string(y + step * 15)});
    std::this_thread::sleep_for(30ms);
  }
  std::this_thread::sleep_for(300ms);
  keys({"mouseup", "1"});
  Json moved;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(200ms);
    moved = layout();
    if (moved.is_object() && moved["anchor"]["x"].get<int>() > shape["anchor"]["x"].get<int>() + 200) break;
  }
  ASSERT_TRUE(moved.is_object());
  EXPECT_NEAR(moved["anchor"]["x"].get<int>(), shape["anchor"]["x"].get<int>() + 400, 40) << moved.dump();
  EXPECT_NEAR(moved["anchor"]["y"].get<int>(), shape["anchor"]["y"].get<int>() + 300, 40) << moved.dump();
  std::this_thread::sleep_for(500ms);

  ::kill(app_->pid(), SIGTERM);
  app_->finish(10s);
  app_.reset();
  start();
  Json again;
  for (int i = 0; i < 75 && !(again.is_object() && shown_at(again["bar"])); ++i) {
    std::this_thread::sleep_for(200ms);
    again = layout();
  }
  ASSERT_TRUE(again.is_object() && shown_at(again["bar"])) << again.dump();
  EXPECT_EQ(again["anchor"]["x"], moved["anchor"]["x"]) << again.dump();
  EXPECT_EQ(again["anchor"]["y"], moved["anchor"]["y"]) << again.dump();
}

}  // namespace
