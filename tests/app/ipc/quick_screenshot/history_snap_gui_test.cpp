// The history bubble of the real program dragged half off the screen under
// openbox (Alt+drag, the window manager's move) slides back inside the work
// area once the button is let go: along the eased path, in one move with
// reduced motion, and resized when it is larger than the work area.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "native_runtime/quick_screenshot/history_snap.h"
#include "os/process.h"
#include "support/display.h"
#include "support/eventually.h"
#include "support/gui_process.h"
#include "support/temp_home.h"
#include "support/x11_probe.h"

#include <X11/Xlib.h>
// Xlib's macros would rewrite our names.
#undef Status
#undef None

namespace {

using namespace std::chrono_literals;
namespace qs = native_runtime::quick_screenshot;
using Point = std::pair<int, int>;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
constexpr char kBubbleTitle[] = "PlovArix Screenshot";

std::string expand_script(bool reduced_motion) {
  return std::string("return await window.__PLOVARIX_IPC__.invoke('quick_screenshot', { request: { action: 'expand', "
                     "expanded: false, reducedMotion: ") +
         (reduced_motion ? "true" : "false") + " } });";
}

class HistorySnapGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display =
        test_support::TestDisplay::start({.width = kScreenWidth, .height = kScreenHeight, .window_manager = true});
    ASSERT_TRUE(display) << display.error();
    display_ = display->release();
  }
  static void TearDownTestSuite() {
    delete display_;
  }

  void SetUp() override {
    x_ = XOpenDisplay(display_->display().c_str());
    ASSERT_NE(x_, nullptr);
  }
  void TearDown() override {
    if (app_) {
      // The driver idles once the page has answered: it is taken down here.
      const auto finished = app_->finish(1s);
      EXPECT_EQ(finished.glib_complaints(), std::vector<std::string>{}) << finished.errors;
    }
    if (x_) XCloseDisplay(x_);
  }

  test_support::Environment env() const {
    auto out = display_->environment();
    for (auto& v : home_.environment()) out.push_back(v);
    return out;
  }

  // Starts the program with the bubble on and its page's reduced-motion
  // choice sent; answers the bubble's client window, watched for moves.
  std::optional<unsigned long> start(bool reduced_motion) {
    auto app = test_support::Running::start(PLOVARIX_DESKTOP_DRIVER, {"history", expand_script(reduced_motion)}, env());
    if (!app) {
      ADD_FAILURE() << app.error();
      return std::nullopt;
    }
    app_.emplace(std::move(*app));
    auto answer = app_->result("scenario", 20s);
    if (!answer || answer->find("\"origin\"") == std::string::npos) {
      ADD_FAILURE() << "expand: " << (answer ? *answer : answer.error());
      return std::nullopt;
    }
    auto probe = test_support::X11Probe::open(display_->display());
    if (!probe) return std::nullopt;
    // The capture window, prepared but never shown, carries the same title.
    std::optional<std::uint64_t> bubble;
    test_support::eventually(
        [&] {
          for (auto id : probe->windows_titled(kBubbleTitle)) {
            if (auto info = probe->info(id); info && info->viewable) bubble = id;
          }
          return bubble.has_value();
        },
        10s);
    if (!bubble) {
      ADD_FAILURE() << "no bubble";
      return std::nullopt;
    }
    XSelectInput(x_, *bubble, StructureNotifyMask);
    XSync(x_, False);
    return static_cast<unsigned long>(*bubble);
  }

  Point position(unsigned long window) const {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(x_, window, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
    return {x, y};
  }
  std::pair<int, int> size(unsigned long window) const {
    XWindowAttributes a;
    XGetWindowAttributes(x_, window, &a);
    return {a.width, a.height};
  }

  // The window manager's move: Alt and the first button held from the
  // bubble's middle to `to`.
  void drag(unsigned long window, Point to) {
    const auto [x, y] = position(window);
    const auto [w, h] = size(window);
    const auto s = [](int v) { return std::to_string(v); };
    ASSERT_NE(display_->run("xdotool", {"mousemove", s(x + w / 2), s(y + h / 2), "keydown", "alt", "mousedown", "1",
                                        "mousemove", s(x + w / 2 + 40), s(y + h / 2 + 10), "sleep", "0.1",
                                        "mousemove", s(to.first), s(to.second), "sleep", "0.1", "mouseup", "1",
                                        "keyup", "alt"}),
              "failed");
  }

  // Synthetic ConfigureNotify events carry root positions: the moves as the
  // window manager made them, until none came for a while.
  std::vector<Point> moves_until_still() {
    std::vector<Point> moves;
    auto quiet_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - quiet_since < 1500ms) {
      while (XPending(x_)) {
        XEvent event;
        XNextEvent(x_, &event);
        if (event.type != ConfigureNotify || !event.xconfigure.send_event) continue;
        const Point at{event.xconfigure.x, event.xconfigure.y};
        if (moves.empty() || moves.back() != at) moves.push_back(at);
        quiet_since = std::chrono::steady_clock::now();
      }
      // The slide has no end signal of its own: it is over once no move came
      // for a while.
      std::this_thread::sleep_for(10ms);
    }
    return moves;
  }

  // The moves after the last one at `start` (where the drag left it).
  static std::vector<Point> slide_after(const std::vector<Point>& moves, Point start) {
    for (std::size_t i = moves.size(); i-- > 0;) {
      if (moves[i] == start) return {moves.begin() + i + 1, moves.end()};
    }
    return moves;
  }

  static void expect_inside(Point at, std::pair<int, int> size) {
    EXPECT_GE(at.first, 0);
    EXPECT_GE(at.second, 0);
    EXPECT_LE(at.first + size.first, kScreenWidth);
    EXPECT_LE(at.second + size.second, kScreenHeight);
  }

  static inline test_support::TestDisplay* display_ = nullptr;
  test_support::TempHome home_;
  std::optional<test_support::Running> app_;
  Display* x_ = nullptr;
};

TEST_F(HistorySnapGui, DraggedHalfOffTheScreenItSlidesBackAlongTheEasedPath) {
  auto bubble = start(false);
  ASSERT_TRUE(bubble);
  const auto [w, h] = size(*bubble);
  drag(*bubble, {kScreenWidth - 2, kScreenHeight / 2});
  const Point dropped = position(*bubble);
  ASSERT_GT(dropped.first + w, kScreenWidth) << "the drag left it inside";
  const auto slide = slide_after(moves_until_still(), dropped);
  const Point final_at = position(*bubble);
  expect_inside(final_at, size(*bubble));

  // The path the slide takes, relative to where it started (a frame border
  // shifts both alike); consecutive equal steps make one move.
  const qs::Rect target{final_at.first - dropped.first, final_at.second - dropped.second, std::uint32_t(w),
                        std::uint32_t(h)};
  std::vector<Point> expected;
  for (const auto& [x, y] : qs::history_snap_positions(0, 0, target, false)) {
    const Point at{dropped.first + x, dropped.second + y};
    if (expected.empty() || expected.back() != at) expected.push_back(at);
  }
  ASSERT_EQ(qs::history_snap_positions(0, 0, target, false).size(), 14u);
  EXPECT_GT(expected.size(), 5u);
  EXPECT_EQ(slide, expected);
}

TEST_F(HistorySnapGui, WithReducedMotionItMovesOnce) {
  auto bubble = start(true);
  ASSERT_TRUE(bubble);
  const auto [w, h] = size(*bubble);
  drag(*bubble, {kScreenWidth / 2, kScreenHeight - 2});
  const Point dropped = position(*bubble);
  ASSERT_GT(dropped.second + h, kScreenHeight) << "the drag left it inside";
  const auto slide = slide_after(moves_until_still(), dropped);
  const Point final_at = position(*bubble);
  expect_inside(final_at, {w, h});
  EXPECT_EQ(slide, std::vector<Point>{final_at});
}

TEST_F(HistorySnapGui, ABubbleLargerThanTheWorkAreaIsResized) {
  auto bubble = start(true);
  ASSERT_TRUE(bubble);
  ASSERT_NE(display_->run("xdotool", {"windowsize", std::to_string(*bubble), "1500", "900"}), "failed");
  test_support::eventually([&] { return size(*bubble).first == 1500; }, 2s);
  ASSERT_EQ(size(*bubble), std::make_pair(1500, 900));
  drag(*bubble, {kScreenWidth / 2 + 100, kScreenHeight / 2 + 100});
  (void)moves_until_still();
  const auto resized = size(*bubble);
  EXPECT_LE(resized.first, kScreenWidth);
  EXPECT_LE(resized.second, kScreenHeight);
  expect_inside(position(*bubble), resized);
}

}  // namespace
