// The screenshot windows of the real program (the test bundle, GTK backend)
// on a display of its own with openbox: the pages are driven through the
// probe runner, the windows read back with xprop, Xlib and the SHAPE extension.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "os/process.h"
#include "payload/base64.h"
#include "payload/json.h"
#include "payload/read.h"
#include "support/display.h"
#include "support/file_text.h"
#include "support/gui_process.h"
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

const fs::path kProgram = fs::path(PLOVARIX_BINARY_DIR) / "plovarix-desktop-probe";
constexpr char kMainTitle[] = "PlovArix Desktop";
constexpr char kScreenshotTitle[] = "PlovArix Screenshot";

// A 2x1 PNG: one opaque red pixel and one transparent one.
constexpr char kSmallPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADUlEQVR4nGP4z8AARgAO+gL+9R5MqQAAAABJRU5ErkJggg==";

class ScreenshotWindowsGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display = test_support::TestDisplay::start({.width = 1600, .height = 900, .window_manager = true});
    ASSERT_TRUE(display) << display.error();
    display_ = display->release();
    ASSERT_NE(run("xsetroot", {"-solid", "#204080"}), "failed");
  }
  static void TearDownTestSuite() {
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
    test_support::Environment env = display_->environment();
    for (auto& v : home_.environment()) env.push_back(v);
    env.emplace_back("TMPDIR", tmp_.string());
    auto app = test_support::Running::start(kProgram, {}, env);
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
    ASSERT_TRUE(x11_->wait_for_window(kMainTitle, true, 30000)) << "no main window";
  }
  void TearDown() override {
    if (app_ && app_->alive()) ::kill(app_->pid(), SIGTERM);
    if (app_) app_->finish(10s);
  }

  // One step in a page through its probe runner; the step's result.
  Json call(const std::string& role, const std::string& command, Json args) {
    const int id = ++next_id_;
    const fs::path request = tmp_ / ("plovarix-probe-" + role + ".json");
    const fs::path result = tmp_ / ("plovarix-probe-" + role + "-result.json");
    Json steps = Json::array({{{"command", command}, {"args", std::move(args)}}});
    test_support::write_text(request.string() + ".part", Json{{"id", id}, {"steps", steps}}.dump());
    fs::rename(request.string() + ".part", request);
    for (int i = 0; i < 300; ++i) {
      std::error_code ec;
      if (fs::exists(result, ec)) {
        auto parsed = payload::parse_json(test_support::read_text(result));
        if (parsed && (*parsed)["id"] == id && !(*parsed)["results"].empty()) return (*parsed)["results"][0];
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "no probe answer from " << role;
    return Json();
  }
  Json screenshot(const std::string& role, Json request) {
    return call(role, "quick_screenshot", {{"request", std::move(request)}});
  }
  // The viewable window titled like every screenshot window.
  std::optional<std::uint64_t> viewable_screenshot_window() {
    for (int i = 0; i < 100; ++i) {
      for (auto id : x11_->windows_titled(kScreenshotTitle)) {
        if (auto info = x11_->info(id); info && info->viewable) return id;
      }
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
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

  static inline test_support::TestDisplay* display_ = nullptr;
  test_support::TempHome home_{"screenshot-windows"};
  fs::path tmp_;
  std::optional<test_support::X11Probe> x11_;
  std::optional<test_support::Running> app_;
  int next_id_ = 0;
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
  std::optional<std::uint64_t> toast_window;
  for (int i = 0; i < 100 && !toast_window; ++i) {
    for (auto id : x11_->windows_titled(kScreenshotTitle)) {
      auto w = x11_->info(id);
      if (w && w->viewable && w->width == 340 && w->height == 88) toast_window = id;
    }
    if (!toast_window) std::this_thread::sleep_for(100ms);
  }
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
