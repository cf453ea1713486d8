// A capture of a real X screen through the command layer: Xvfb 1600x900 with a
// solid root, openbox, and three client windows (one mapped, one iconified,
// one on the second desktop); the probe library over a headless shell.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image_codec/png.h"
#include "os/process.h"
#include "payload/base64.h"
#include "payload/json.h"
#include "probe.h"
#include "support/display.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's macros would rewrite our names.
#undef Status
#undef None

namespace {

using namespace std::chrono_literals;
using payload::Json;

// A window's outer rectangle, in root coordinates and with its border included.
struct Frame {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

class CaptureGui : public ::testing::Test {
 protected:
  // The screen, the window manager and the three clients are made once and shared by all tests of
  // the suite. The window manager must be running before the clients are mapped, so that it
  // handles their placement and frames.
  static void SetUpTestSuite() {
    auto display = test_support::TestDisplay::start({.width = 1600, .height = 900, .session_bus = false});
    ASSERT_TRUE(display) << display.error();
    display_ = display->release();
    // xsetroot prints nothing when it succeeds, and run returns "failed" when it does not, so
    // comparing with the empty string covers both.
    ASSERT_EQ(run("xsetroot", {"-solid", "#204080"}), "");
    os::SpawnOptions wm;
    wm.program = "openbox";
    wm.env_set = display_->environment();
    auto started = os::spawn(wm);
    ASSERT_TRUE(started) << started.error();
    window_manager_ = new os::Child(std::move(*started));
    bool running = false;
    // A window manager that follows the EWMH standard sets this root property once it is up. The
    // loop waits at most 100 times 50 ms, about 5 seconds.
    for (int i = 0; i < 100 && !running; ++i) {
      running = run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
      if (!running) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(running) << "openbox did not start";

    x_ = XOpenDisplay(display_->display().c_str());
    ASSERT_NE(x_, nullptr);
    mapped_ = client("mapped", 100, 120, 300, 200);
    const unsigned long iconic = client("iconic", 500, 120, 200, 150);
    const unsigned long elsewhere = client("elsewhere", 800, 400, 200, 150);
    XIconifyWindow(x_, iconic, DefaultScreen(x_));
    XSync(x_, False);
    // Desktops are counted from 0, so "1" is the second. The XSync before it pushes out the
    // requests of this connection, since xdotool talks to the server over its own.
    ASSERT_EQ(run("xdotool", {"set_desktop_for_window", std::to_string(elsewhere), "1"}), "");
    // openbox unmaps both frames once it has handled the requests.
    for (int i = 0; i < 100 && (viewable(iconic) || viewable(elsewhere)); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(viewable(iconic));
    ASSERT_FALSE(viewable(elsewhere));
  }
  static void TearDownTestSuite() {
    // The connection is closed first and the display goes last, because the others need the X
    // server. The check matters when the set-up failed before the connection was opened.
    if (x_) XCloseDisplay(x_);
    delete window_manager_;
    delete display_;
  }

  // A program that cannot start, one without a successful exit status and one that exceeds 10
  // seconds all give the same word "failed". Callers notice it by comparing or searching the
  // output.
  static std::string run(const std::string& program, std::vector<std::string> args) {
    auto out = os::run_with_deadline({.program = program, .args = std::move(args), .env_set = display_->environment()},
                                     10s);
    if (!out || !out->status || !out->status->success()) return "failed";
    return out->stdout_bytes;
  }
  static unsigned long client(const char* title, int x, int y, unsigned width, unsigned height) {
    const unsigned long w = XCreateSimpleWindow(x_, DefaultRootWindow(x_), x, y, width, height, 0, 0, 0xFFFFFF);
    XStoreName(x_, w, title);
    XSizeHints hints{};
    // These flags mark the position as asked for, so the window manager respects it instead of
    // choosing a place of its own.
    hints.flags = USPosition | PPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(x_, w, &hints);
    XMapWindow(x_, w);
    XSync(x_, False);
    // Waits up to about 5 seconds and returns the window in either case; a client that never
    // showed up is noticed later, by the tests.
    for (int i = 0; i < 100 && !viewable(w); ++i) std::this_thread::sleep_for(50ms);
    return w;
  }
  // The child of the root that holds the client: the window manager's frame.
  static unsigned long frame_of(unsigned long w) {
    // Climbs from parent to parent until the next one is the root. For a framed client that takes
    // at least one step up; for a window directly below the root it returns the window itself.
    // Xlib allocates the list of children, so it is freed although nobody reads it.
    for (;;) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(x_, w, &root, &parent, &children, &count)) return w;
      if (children) XFree(children);
      if (parent == root) return w;
      w = parent;
    }
  }
  static bool viewable(unsigned long w) {
    XWindowAttributes attributes;
    // The frame is asked, not the client, because it is the frame that openbox unmaps for an
    // iconified window or one on another desktop.
    return XGetWindowAttributes(x_, frame_of(w), &attributes) && attributes.map_state == IsViewable;
  }
  static Frame frame(unsigned long w) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(x_, frame_of(w), &root, &x, &y, &width, &height, &border, &depth);
    // XGetGeometry leaves the border out of the size, while x and y already name its outer corner.
    // A width of 300 with a border of 1 gives 302.
    return {x, y, width + 2 * border, height + 2 * border};
  }

  // Returns the output of this one command, events and answer together; callers take the answer
  // with back(). The buffer is emptied first, so output that has not been read by then is lost.
  // The lock is held for the whole command, so two calls made through here never overlap.
  std::vector<Json> call(const std::string& window, const std::string& command, const Json& args) {
    std::lock_guard lock(call_mutex_);
    out_.str("");
    probe_.handle_line(Json{{"window", window}, {"command", command}, {"args", args}}.dump());
    std::vector<Json> lines;
    std::istringstream in(out_.str());
    for (std::string text; std::getline(in, text);) lines.push_back(Json::parse(text));
    return lines;
  }
  std::vector<Json> request(const std::string& window, Json request) {
    return call(window, "quick_screenshot", {{"request", std::move(request)}});
  }
  static std::vector<Json> named(const std::vector<Json>& lines, const std::string& event) {
    std::vector<Json> out;
    for (const auto& line : lines) {
      // Answers have no "event" key, so they drop out here.
      if (line.contains("event") && line["event"] == event) out.push_back(line);
    }
    return out;
  }

  // Runs while the members are still being initialised, so home_ and clock_ must be declared
  // before env_.
  os::SystemEnv::Options env_options() {
    auto options = home_.env_options();
    options.variables["DISPLAY"] = display_->display();
    options.clock = &clock_;
    return options;
  }

  static inline test_support::TestDisplay* display_ = nullptr;
  static inline os::Child* window_manager_ = nullptr;
  static inline Display* x_ = nullptr;
  static inline unsigned long mapped_ = 0;

  test_support::TempHome home_{"screenshot-capture"};
  // Time in the command layer's environment moves when a test advances this clock, so timeouts can
  // be tested without real waiting.
  test_support::ManualClock clock_;
  os::SystemEnv env_{env_options()};
  std::mutex call_mutex_;
  std::ostringstream out_;
  ipc_probe::Probe probe_{out_, ipc_probe::ProbeOptions{.env = &env_}};
};

TEST_F(CaptureGui, StartBootAndImage) {
  auto started = request("main", {{"action", "start"}});
  EXPECT_EQ(started.back(), Json({{"ok", nullptr}}));
  auto opened = named(started, "screenshot-opened");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["target"], "screenshot-capture");
  const auto session = opened[0]["payload"].get<std::uint64_t>();

  // With "binary" the boot answer gives the size of the image alone, and the page fetches the
  // bytes with quick_screenshot_image. Without it, as in the second boot below, the image comes
  // inside the answer as a data URL.
  auto boot = request("screenshot-capture", {{"action", "boot"}, {"binary", true}}).back()["ok"];
  EXPECT_EQ(boot["role"], "capture");
  EXPECT_EQ(boot["session"], session);
  EXPECT_FALSE(boot.contains("image"));
  EXPECT_TRUE(boot["imageBytes"].get<std::uint64_t>() > 0);
  EXPECT_EQ(boot["desktop"]["bounds"], Json({{"x", 0}, {"y", 0}, {"width", 1600}, {"height", 900}}));
  // The expected rectangle is read from the X server, because the frame may be larger than the
  // 300x200 client. The list must hold this window alone, so the iconified one and the one on the
  // second desktop may not appear.
  const Frame f = frame(mapped_);
  EXPECT_EQ(boot["desktop"]["windows"],
            Json::array({{{"x", f.x}, {"y", f.y}, {"width", f.width}, {"height", f.height}}}));
  EXPECT_EQ(boot["desktop"]["monitors"].size(), 1u);

  auto text = request("screenshot-capture", {{"action", "boot"}}).back()["ok"];
  EXPECT_TRUE(text["image"].get<std::string>().starts_with("data:image/png;base64,"));

  auto image = call("screenshot-capture", "quick_screenshot_image", {{"session", session}}).back();
  ASSERT_TRUE(image.contains("bytes")) << image;
  auto bytes = payload::decode_base64_standard(image["bytes"].get<std::string>());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), boot["imageBytes"].get<std::size_t>());
  auto png = image_codec::decode_png(*bytes, {});
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->width, 1600u);
  EXPECT_EQ(png->height, 900u);
  ASSERT_EQ(png->color_type, image_codec::ColorType::Rgba);
  // The pixel in row 890, column 1590, near the bottom right corner and away from all clients:
  // (890 * 1600 + 1590) * 4 = 5702360. It shows the root colour #204080, which is 32, 64, 128,
  // with full opacity.
  const std::size_t corner = (std::size_t{890} * 1600 + 1590) * 4;
  EXPECT_EQ(std::vector<int>(png->pixels.begin() + corner, png->pixels.begin() + corner + 4),
            (std::vector<int>{32, 64, 128, 255}));

  EXPECT_EQ(call("main", "quick_screenshot_image", {{"session", session}}).back(),
            Json({{"error", "screenshot:forbidden"}}));
  auto cancelled = request("screenshot-capture", {{"action", "cancel"}, {"session", session}});
  EXPECT_EQ(named(cancelled, "screenshot-ended").at(0)["payload"], session);
  // A new session has to be open here, so that the old number is refused as expired although the
  // capture window itself may ask for images.
  ASSERT_EQ(named(request("main", {{"action", "start"}}), "screenshot-opened").size(), 1u);
  EXPECT_EQ(call("screenshot-capture", "quick_screenshot_image", {{"session", session}}).back(),
            Json({{"error", "screenshot:expired"}}));
}

TEST_F(CaptureGui, ViewerHiddenDuringTheCaptureAndShownAfterCancel) {
  request("screenshot-viewer-1", {{"action", "boot"}});  // the viewer window exists and is visible
  ASSERT_TRUE(probe_.app().window_state("screenshot-viewer-1")->visible);
  // Drops the output of the viewer's boot, so the lines read below come from the two starts alone.
  out_.str("");
  // The hidden viewer makes the flow wait for the screen to settle on the
  // test's clock: keep it moving, slowly, until both starts have answered.
  std::atomic<bool> done{false};
  std::thread clock_mover([this, &done] {
    while (!done) {
      clock_.advance(10ms);
      std::this_thread::sleep_for(2ms);
    }
  });
  // Two quick starts: one session.
  auto start = [this] {
    // Goes to the app directly, because call() holds its lock for the whole command and would run
    // the two starts one after the other.
    return ipc_probe::answer_line(
        probe_.app().invoke("main", "quick_screenshot", Json{{"request", {{"action", "start"}}}}));
  };
  auto second = std::async(std::launch::async, start);
  const std::string first = start();
  const std::string other = second.get();
  // Set after both starts have answered: stopping the clock earlier could leave one of them
  // waiting for good. The thread is joined before its flag goes out of scope.
  done = true;
  clock_mover.join();
  EXPECT_EQ(first, "{\"ok\":null}");
  EXPECT_EQ(other, "{\"ok\":null}");
  std::vector<Json> lines;
  {
    std::istringstream in(out_.str());
    for (std::string text; std::getline(in, text);) lines.push_back(Json::parse(text));
  }
  auto opened = named(lines, "screenshot-opened");
  // Both starts answered with success, yet just one of them opened a session.
  ASSERT_EQ(opened.size(), 1u);
  const auto session = opened[0]["payload"].get<std::uint64_t>();
  // The viewer stays hidden while the session is open and comes back with the cancel below.
  EXPECT_FALSE(probe_.app().window_state("screenshot-viewer-1")->visible);

  auto cancelled = request("screenshot-capture", {{"action", "cancel"}, {"session", session}});
  EXPECT_EQ(cancelled.back(), Json({{"ok", nullptr}}));
  auto ended = named(cancelled, "screenshot-ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["payload"], session);
  EXPECT_TRUE(probe_.app().window_state("screenshot-viewer-1")->visible);
}

TEST_F(CaptureGui, SessionEndsWhenThePageNeverReports) {
  auto started = request("main", {{"action", "start"}});
  ASSERT_EQ(named(started, "screenshot-opened").size(), 1u);
  out_.str("");
  // No boot is sent, so the session is left to its time limit. Nothing may be written after 19
  // seconds; the step to 20 must both end the session and report the error.
  clock_.advance(19s);
  EXPECT_EQ(out_.str(), "");
  clock_.advance(1s);
  auto lines = out_.str();
  EXPECT_NE(lines.find(R"({"event":"screenshot-ended")"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"({"event":"screenshot-error","target":null,"payload":"screenshot:window-failed"})"),
            std::string::npos)
      << lines;
}

}  // namespace
