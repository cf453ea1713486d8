// The screenshot windows of the real program (the test bundle, GTK backend)
// on a display of its own with openbox: the pages are driven through the
// probe runner, the windows read back with xprop, Xlib and the SHAPE extension.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "payload/json.h"
#include "support/eventually.h"
#include "support/gui_suite.h"
#include "support/x11_probe.h"
#include "support/xclip.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
// Xlib's macros would rewrite our names.
#undef Status
#undef None

namespace {

using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

constexpr char kScreenshotTitle[] = "PlovArix Screenshot";

// A 2x1 PNG: one opaque red pixel and one transparent one.
constexpr char kSmallPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADUlEQVR4nGP4z8AARgAO+gL+9R5MqQAAAABJRU5ErkJggg==";

class ScreenshotWindowsGui : public test_support::GuiSuite {
 protected:
  static void SetUpTestSuite() {
    start_display({.display = {.width = 1600, .height = 900, .window_manager = true}, .root_colour = "#204080"});
  }
  static void TearDownTestSuite() { stop_display(); }

  void SetUp() override {
    GuiSuite::SetUp();
    start_program();
  }

  Json screenshot(const std::string& role, Json request) {
    return call(role, "quick_screenshot", {{"request", std::move(request)}}, 30s);
  }
  // The viewable window titled like every screenshot window that `fits`.
  std::optional<std::uint64_t> viewable_screenshot_window(
      const std::function<bool(const test_support::X11WindowInfo&)>& fits = [](const auto&) { return true; }) {
    std::optional<std::uint64_t> found;
    test_support::eventually(
        [&] {
          for (auto id : x11_->windows_titled(kScreenshotTitle)) {
            if (auto info = x11_->info(id); info && info->viewable && fits(*info)) found = id;
          }
          return found.has_value();
        },
        10s);
    return found;
  }

  // How many rectangles make the window's input shape (-1: unreadable).
  static int input_shape_rectangles(std::uint64_t window) {
    Display* x = XOpenDisplay(display_->display().c_str());
    if (!x) return -1;
    int count = -1;
    int ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(x, static_cast<Window>(window), ShapeInput, &count, &ordering);
    if (rectangles) XFree(rectangles);
    XCloseDisplay(x);
    return count;
  }
};

TEST_F(ScreenshotWindowsGui, CaptureOverlayAndToast) {
  Json started = screenshot("main", {{"action", "start"}});
  ASSERT_TRUE(started.contains("value")) << started;
  Json boot = screenshot("screenshot-capture", {{"action", "boot"}, {"binary", true}});
  ASSERT_TRUE(boot["value"].contains("session")) << boot;
  const auto session = boot["value"]["session"];
  Json ready = screenshot("screenshot-capture", {{"action", "ready"}, {"session", session}});
  ASSERT_TRUE(ready.contains("value")) << ready;

  auto overlay = viewable_screenshot_window();
  ASSERT_TRUE(overlay);
  auto info = x11_->info(*overlay);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->x, 0);
  EXPECT_EQ(info->y, 0);
  EXPECT_EQ(info->width, 1600);
  EXPECT_EQ(info->height, 900);
  const std::string state = run("xprop", {"-id", std::to_string(*overlay), "_NET_WM_STATE"});
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;

  // A pin ends the capture, opens a viewer and asks for the "copied" toast.
  Json pinned = screenshot("screenshot-capture",
                           {{"action", "pin"}, {"session", session}, {"image", std::string("data:image/png;base64,") + kSmallPng}});
  ASSERT_TRUE(pinned.contains("value")) << pinned;
  auto targets = test_support::xclip_paste(display_->display(), "TARGETS");
  ASSERT_TRUE(targets) << targets.error();
  EXPECT_NE(targets->find("image/png"), std::string::npos) << *targets;

  Json toast = screenshot("screenshot-toast", {{"action", "boot"}});
  ASSERT_TRUE(toast["value"].contains("feedback")) << toast;
  EXPECT_EQ(toast["value"]["feedback"]["kind"], "copied");
  Json shown = screenshot("screenshot-toast",
                          {{"action", "feedback-ready"}, {"revision", toast["value"]["feedback"]["revision"]}});
  ASSERT_TRUE(shown.contains("value")) << shown;
  auto toast_window = viewable_screenshot_window([](const auto& w) { return w.width == 340 && w.height == 88; });
  ASSERT_TRUE(toast_window) << "no toast on the screen";
  auto toast_info = x11_->info(*toast_window);
  EXPECT_EQ(toast_info->x, (1600 - 340) / 2);
  EXPECT_EQ(toast_info->y, 900 - 88 - 24);
  // xwininfo -shape shows the bounding shape only; the input shape is read here.
  EXPECT_EQ(input_shape_rectangles(*toast_window), 0);
  // Shown for 2.2 s, then hidden again.
  EXPECT_TRUE(x11_->wait_viewable(*toast_window, false, 10000)) << "the toast stayed on the screen";
}

}  // namespace
