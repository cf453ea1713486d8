// The main window as a desktop window rather than a browser: it quits when no
// notification area could bring it back, Ctrl+Q quits, right clicks and the
// browser keys neither open the engine's menu nor reload the page, and on a
// small screen without a compositor it fits, maximises with resizing off and
// shows in a capture of the root window.
#include <csignal>

#include "gui_fixture.h"
#include "image_codec/png.h"
#include "tray_watcher.h"

namespace frontend_gui {
namespace {

class WindowGui : public FrontendGui {
 protected:
  // The program's end within the time a user waits for a quit, through the
  // ordered exit.
  void expect_ordered_exit_within_5s() {
    auto finished = finish_program(5s, false);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(finished->timed_out) << "the program did not end";
    ASSERT_TRUE(finished->status);
    EXPECT_EQ(finished->status->code, 0) << finished->errors;
    bool stopped = false;
    for (const auto& line : finished->lines) stopped = stopped || line.find("exit: services stopped") != std::string::npos;
    EXPECT_TRUE(stopped) << testing::PrintToString(finished->lines);
  }

  // Top levels that show up within `limit` beside those of `before`.
  std::vector<std::uint64_t> new_top_levels(const std::set<std::uint64_t>& before, std::chrono::milliseconds limit) {
    std::vector<std::uint64_t> out;
    test_support::eventually(
        [&] {
          for (const auto& w : x11_->viewable_top_levels()) {
            if (!before.contains(w.id)) out.push_back(w.id);
          }
          return !out.empty();
        },
        limit);
    return out;
  }

  void right_click(const std::string& selector) {
    auto point = screen_point(wait_dom(selector, [](const Json& v) { return v["rect"]["width"].get<double>() > 0; }));
    ASSERT_TRUE(point);
    // From beside the spot: a synced move to where the pointer already is waits in vain.
    keys({"mousemove", std::to_string(point->first + 2), std::to_string(point->second + 2)});
    keys({"mousemove", "--sync", std::to_string(point->first), std::to_string(point->second), "click", "3"});
  }
};

TEST_F(WindowGui, WithoutANotificationAreaClosingMainQuits) {
  start();
  x11_->request_close(main_);
  expect_ordered_exit_within_5s();
}

TEST_F(WindowGui, WithoutANotificationAreaTheCloseButtonQuits) {
  start();
  click("[data-probe=window-close]");
  expect_ordered_exit_within_5s();
}

TEST_F(WindowGui, CtrlQQuitsWithATray) {
  auto watcher = test_support::TrayWatcher::start(display_->bus_address());
  ASSERT_TRUE(watcher) << watcher.error();
  start();
  auto item = (*watcher)->wait_registered(30s);
  ASSERT_TRUE(item);
  // With a tray a close only hides, and the tray brings main back.
  x11_->request_close(main_);
  ASSERT_TRUE(x11_->wait_viewable(main_, false, 5000));
  EXPECT_TRUE(app_->alive());
  auto menu = (*watcher)->menu(*item);
  ASSERT_TRUE(menu) << menu.error();
  ASSERT_TRUE((*watcher)->click(*item, menu->front().id));
  ASSERT_TRUE(x11_->wait_viewable(main_, true, 5000));
  x11_->focus(main_);
  keys({"key", "ctrl+q"});
  expect_ordered_exit_within_5s();
}

TEST_F(WindowGui, NoEngineMenuAndNoReloads) {
  start();
  // The engine's own menu (reload, back, inspect) does not open.
  auto before = top_levels();
  right_click("[data-probe=page-home] h1");
  // Once the page has handled the click a menu would be on its way; a short
  // look then finds none (the text field below shows how soon one maps).
  settle("main");
  EXPECT_EQ(new_top_levels(before, 500ms), std::vector<std::uint64_t>{});
  keys({"key", "Escape"});

  // Keys and buttons that reload or step back keep the page where it is.
  click("[data-probe=nav-settings]");
  ASSERT_TRUE(wait_dom("[data-probe=settings-general]", [](const Json&) { return true; }).is_object());
  for (const std::vector<std::string>& press :
       {std::vector<std::string>{"key", "F5"}, {"key", "ctrl+r"}, {"key", "ctrl+shift+r"}, {"key", "alt+Left"},
        {"click", "8"}}) {
    SCOPED_TRACE(press.back());
    x11_->focus(main_);
    keys(press);
    // The page has taken the key and gone quiet: a reload would have begun.
    settle("main", 300ms);
    EXPECT_TRUE(dom("main", "[data-probe=settings-general]").is_object()) << "the page was reloaded";
    EXPECT_EQ(dom("main", "[data-probe=page-home]"), nullptr);
  }

  // A text field keeps its edit menu.
  click("[data-probe=nav-tool-rsa-text]");
  click("[data-probe=rsa-input]");
  before = top_levels();
  right_click("[data-probe=rsa-input]");
  EXPECT_FALSE(new_top_levels(before, 5s).empty()) << "no edit menu in a text field";
  keys({"key", "Escape"});
}

// 1366x768 with a window manager and no compositor.
class SmallScreenGui : public WindowGui {
 protected:
  static void SetUpTestSuite() { start_display({.display = {.width = 1366, .height = 768, .window_manager = true}}); }
  static void TearDownTestSuite() { stop_display(); }

  // Main's place once it has stayed the same for 400 ms.
  test_support::X11WindowInfo settled_main() {
    std::optional<test_support::X11WindowInfo> last;
    auto since = std::chrono::steady_clock::now();
    const bool settled = test_support::eventually(
        [&] {
          auto now = x11_->info(main_);
          const bool same = now && last && now->x == last->x && now->y == last->y && now->width == last->width &&
                            now->height == last->height;
          if (!same) {
            last = now;
            since = std::chrono::steady_clock::now();
          }
          return same && std::chrono::steady_clock::now() - since >= 400ms;
        },
        10s);
    if (!settled) ADD_FAILURE() << "main kept moving";
    return last.value_or(test_support::X11WindowInfo{});
  }
};

TEST_F(SmallScreenGui, MainFitsMaximisesWithResizingOffAndShowsInARootCapture) {
  start();
  auto fitted = settled_main();
  EXPECT_GE(fitted.x, 0);
  EXPECT_GE(fitted.y, 0);
  EXPECT_LE(fitted.x + fitted.width, 1366);
  EXPECT_LE(fitted.y + fitted.height, 768);

  // What the printed screenshot command of scripts/run captures: the root.
  test_support::eventually([&] { return x11_->distinct_colours(main_) >= 8; }, 5s);
  const fs::path shot = kArtifacts / "main-window-root-capture.png";
  fs::create_directories(kArtifacts);
  ASSERT_TRUE(x11_->save_png(x11_->root(), shot));
  const std::string png = test_support::read_text(shot.string());
  auto image =
      image_codec::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()), {});
  ASSERT_TRUE(image) << image.error();
  const unsigned n = image->channels();
  std::set<std::uint32_t> colours;
  std::size_t black = 0, all = 0;
  for (int y = fitted.y + 10; y < fitted.y + fitted.height - 10; y += 3) {
    for (int x = fitted.x + 10; x < fitted.x + fitted.width - 10; x += 3) {
      const auto* p = &image->pixels[(static_cast<std::size_t>(y) * image->width + x) * n];
      colours.insert((p[0] << 16) | (p[1] << 8) | p[2]);
      black += p[0] < 8 && p[1] < 8 && p[2] < 8 ? 1 : 0;
      ++all;
    }
  }
  EXPECT_GE(colours.size(), 8u) << "the capture shows no page";
  EXPECT_LT(black * 2, all) << "the capture shows main black";
  // Square corners: no translucent (so black) pixels at the window's edge.
  for (const auto [x, y] : {std::pair{fitted.x + 2, fitted.y + 2}, {fitted.x + fitted.width - 3, fitted.y + 2},
                            {fitted.x + 2, fitted.y + fitted.height - 3},
                            {fitted.x + fitted.width - 3, fitted.y + fitted.height - 3}}) {
    const auto* p = &image->pixels[(static_cast<std::size_t>(y) * image->width + x) * n];
    EXPECT_GT(p[0] + p[1] + p[2], 60) << "a black corner at " << x << "," << y;
  }

  // Maximise fills the work area (the whole screen here) and resizing stays off.
  EXPECT_EQ(call("main", "plugin:window|is_resizable")["value"], false);
  click("[data-probe=window-maximize]");
  test_support::X11WindowInfo maximised;
  test_support::eventually(
      [&] {
        maximised = x11_->info(main_).value_or(test_support::X11WindowInfo{});
        return maximised.width == 1366 && maximised.height == 768;
      },
      5s);
  EXPECT_EQ(maximised.x, 0);
  EXPECT_EQ(maximised.y, 0);
  EXPECT_EQ(maximised.width, 1366);
  EXPECT_EQ(maximised.height, 768);
  EXPECT_EQ(call("main", "plugin:window|is_resizable")["value"], false);
  EXPECT_EQ(call("main", "plugin:window|is_maximized")["value"], true);

  // Restored, it takes its fitted size again. The title bar joins a click
  // that comes while its last action still runs, so the page is let to show
  // the maximised frame first.
  EXPECT_TRUE(test_support::eventually([&] { return dom("main", "html[data-maximized='1']").is_object(); }));
  click("[data-probe=window-maximize]");
  test_support::eventually([&] { return x11_->info(main_)->width == fitted.width; });
  auto restored = settled_main();
  EXPECT_EQ(restored.width, fitted.width);
  EXPECT_EQ(restored.height, fitted.height);
}

}  // namespace
}  // namespace frontend_gui
