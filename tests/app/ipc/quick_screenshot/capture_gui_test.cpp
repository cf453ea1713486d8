// A capture of a real X screen through the command layer: Xvfb 1600x900 with a
// solid root, openbox, and three client windows (one mapped, one iconified,
// one on the second desktop); the probe library over a headless shell.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <algorithm>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ipc/bodies/quick_screenshot.h"
#include "app/ipc/bodies/shortcut_wiring.h"
#include "app/lifecycle/events.h"
#include "app/services/services.h"
#include "image_codec/png.h"
#include "native_runtime/local_ocr/package/manifest.h"
#include "native_runtime/quick_screenshot/state.h"
#include "native_runtime/shortcuts/shortcut.h"
#include "os/process.h"
#include "payload/base64.h"
#include "payload/json.h"
#include "probe.h"
#include "shell/window.h"
#include "support/display.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"
#include "support/xclip.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's macros would rewrite our names.
#undef Status
#undef None

namespace {

using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

// A 2x1 PNG: one opaque red pixel and one transparent blue one.
constexpr char kSmallPng[] =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADUlEQVR4nGP4z8AARgAO+gL+9R5MqQAAAABJRU5ErkJggg==";
// 2024-01-01T00:00:00Z, the test clock's wall time.
constexpr char kShotMillis[] = "1704067200000";

// Builds a blank square RGB image of the given side, packs it as PNG and wraps it in a data URL. A
// side of 5000 means 5000 * 5000 * 3 = 75,000,000 bytes of pixels, which is what keeps the save in
// OneOutputAtATime busy for long enough to overlap.
std::string large_png_url(std::uint32_t side) {
  auto image = image_codec::make_image(side, side, image_codec::ColorType::Rgb, 8);
  auto png = image_codec::encode_png(image, image_codec::PngCompression::Fast);
  return "data:image/png;base64," + payload::encode_base64_standard(*png);
}

// An outer rectangle in root window coordinates with the border included, which is the form the
// boot answer is compared with.
struct Frame {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

// One X display, with its window manager and three clients, is shared by the whole suite through
// the static members. Home folder, clock, environment and probe are built anew for each test, so
// no session, preference file or viewer is carried from one test to the next. A test sends JSON
// lines through the probe and reads back the events and the answer from out_.
class CaptureGui : public ::testing::Test {
 protected:
  // The order matters: run() goes through display_, so the pointer is stored before the first tool
  // is started, and the clients need both the X connection and the running window manager.
  static void SetUpTestSuite() {
    auto display =
        test_support::TestDisplay::start({.width = 1600, .height = 900, .session_bus = false, .window_manager = true});
    ASSERT_TRUE(display) << display.error();
    display_ = display->release();
    // Empty output counts as success here. The colour is checked again in StartBootAndImage, where
    // #204080 has to come back as the bytes 32, 64, 128.
    ASSERT_EQ(run("xsetroot", {"-solid", "#204080"}), "");

    x_ = XOpenDisplay(display_->display().c_str());
    ASSERT_NE(x_, nullptr);
    mapped_ = client("mapped", 100, 120, 300, 200);
    const unsigned long iconic = client("iconic", 500, 120, 200, 150);
    const unsigned long elsewhere = client("elsewhere", 800, 400, 200, 150);
    // Iconifying is a request to the window manager, not a change made by the server itself, so
    // XSync only makes sure it was sent; the poll further down waits for the effect.
    XIconifyWindow(x_, iconic, DefaultScreen(x_));
    XSync(x_, False);
    // Desktops count from zero, so 1 is the second one, while the first stays current.
    ASSERT_EQ(run("xdotool", {"set_desktop_for_window", std::to_string(elsewhere), "1"}), "");
    // openbox unmaps both frames once it has handled the requests.
    test_support::eventually([&] { return !viewable(iconic) && !viewable(elsewhere); }, 5s);
    // The poll's own result is dropped; these two checks read the state again and so name the
    // window that is still showing.
    ASSERT_FALSE(viewable(iconic));
    ASSERT_FALSE(viewable(elsewhere));
  }
  // The connection is closed while its server still runs; the display goes last. Both steps also
  // hold when the set-up stopped early, since a null connection is skipped and deleting null does
  // nothing.
  static void TearDownTestSuite() {
    if (x_) XCloseDisplay(x_);
    delete display_;
  }

  static std::string run(const std::string& program, std::vector<std::string> args) {
    return display_->run(program, std::move(args));
  }
  // Creates and maps a white top-level window, then waits up to 5 s until its frame is viewable,
  // because the window manager maps it in its own time.
  static unsigned long client(const char* title, int x, int y, unsigned width, unsigned height) {
    const unsigned long w = XCreateSimpleWindow(x_, DefaultRootWindow(x_), x, y, width, height, 0, 0, 0xFFFFFF);
    XStoreName(x_, w, title);
    XSizeHints hints{};
    // Marks the position as wished by the user and the program, so that the window manager keeps x
    // and y instead of placing the window by its own policy.
    hints.flags = USPosition | PPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(x_, w, &hints);
    XMapWindow(x_, w);
    // Pushes the buffered requests to the server and waits until it has processed them; without
    // this the map request could still sit in Xlib's buffer.
    XSync(x_, False);
    test_support::eventually([&] { return viewable(w); }, 5s);
    return w;
  }
  // The child of the root that holds the client: the window manager's frame.
  static unsigned long frame_of(unsigned long w) {
    // Climbs one parent at a time until the parent is the root. A window that was never reparented
    // is returned as its own frame; if a query fails, the last window reached is returned.
    for (;;) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(x_, w, &root, &parent, &children, &count)) return w;
      // XQueryTree allocates the child list for the caller. Only the parent is needed here, so the
      // list is released at once.
      if (children) XFree(children);
      if (parent == root) return w;
      w = parent;
    }
  }
  // Looks at the frame, not the client, since the window manager hides a window by unmapping its
  // frame. IsViewable also demands that the ancestors are mapped.
  static bool viewable(unsigned long w) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(x_, frame_of(w), &attributes) && attributes.map_state == IsViewable;
  }
  static Frame frame(unsigned long w) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(x_, frame_of(w), &root, &x, &y, &width, &height, &border, &depth);
    // X reports the size without the border, so the border is added on both sides: a width of 300
    // with a border of 1 gives 302. The position already is the border's outer corner.
    return {x, y, width + 2 * border, height + 2 * border};
  }

  // Sends one command as a JSON line and parses all that was written meanwhile: the events first,
  // the answer as the last line, which is why callers read back(). The mutex keeps two calls from
  // mixing their output. Code that needs overlapping commands has to use invoke() on the app
  // instead.
  std::vector<Json> call(const std::string& window, const std::string& command, const Json& args) {
    std::lock_guard lock(call_mutex_);
    // Drops what earlier steps wrote, for example events fired by moving the clock, so the
    // returned lines belong to this command.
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
  // Keeps the order in which the events were written. Answer lines have no "event" key and are
  // skipped before the key is read.
  static std::vector<Json> named(const std::vector<Json>& lines, const std::string& event) {
    std::vector<Json> out;
    for (const auto& line : lines) {
      if (line.contains("event") && line["event"] == event) out.push_back(line);
    }
    return out;
  }

  // Runs while env_ is being initialised, so it may use home_ and clock_ but nothing that is
  // declared after env_. The options keep a pointer to clock_, which makes the program's timers
  // follow the test's clock.
  os::SystemEnv::Options env_options() {
    auto options = home_.env_options();
    options.variables["DISPLAY"] = display_->display();
    options.clock = &clock_;
    return options;
  }

  void SetUp() override {
    // Destroyed windows reach quick screenshot as in the program.
    auto services = std::make_shared<app::services::DesktopServices>(app::services::stand_in_services());
    app::ipc::bodies::install_quick_screenshot_services(*services);
    app::services::install_services(probe_.app(), services);
    probe_.app().set_window_event_handler(app::lifecycle::handle_window_event);
  }

  // A started capture's session id.
  std::uint64_t start_session() {
    auto lines = request("main", {{"action", "start"}});
    auto opened = named(lines, "screenshot-opened");
    // A missing event is reported here but does not stop the caller, which then gets 0 as its
    // session id.
    EXPECT_EQ(opened.size(), 1u) << lines.back();
    return opened.empty() ? 0 : opened[0]["payload"].get<std::uint64_t>();
  }
  // Just the final line, for tests that don't look at the events a request causes.
  Json answer(const std::string& window, Json body) { return request(window, std::move(body)).back(); }
  // The app's own live state, not a copy. Tests hold its mutex while they touch the record,
  // because commands and timers work on it from other threads.
  native_runtime::quick_screenshot::ScreenshotState& state() {
    return *probe_.app().states().get<native_runtime::quick_screenshot::ScreenshotState>();
  }
  // Keeps the test's clock moving while windows hidden for a capture settle.
  struct ClockMover {
    // The thread starts inside the initialiser list and moves the clock 10 ms for about every 2 ms
    // of real time. Waits on the test clock therefore end by themselves while the calling thread
    // is blocked in a command.
    explicit ClockMover(test_support::ManualClock& clock)
        : thread([this, &clock] {
            while (!done) {
              clock.advance(10ms);
              // The pace of the test's clock against the real windows settling.
              std::this_thread::sleep_for(2ms);
            }
          }) {}
    // Raises the flag before joining, as the loop has no other end. When the destructor returns,
    // nothing moves the clock any more, so a test can go back to exact steps.
    ~ClockMover() {
      done = true;
      thread.join();
    }
    // Declared before the thread, so it is already initialised when the new thread first reads it.
    std::atomic<bool> done{false};
    std::thread thread;
  };

  // Set by SetUpTestSuite and used by the static helpers, so the helpers work before any test
  // object exists.
  static inline test_support::TestDisplay* display_ = nullptr;
  static inline Display* x_ = nullptr;
  static inline unsigned long mapped_ = 0;

  // The declaration order is a dependency chain: env_ is built from home_ and clock_, and probe_
  // takes out_ and the address of env_. Destruction runs backwards, so the probe goes before
  // everything it refers to.
  test_support::TempHome home_{"screenshot-capture"};
  test_support::ManualClock clock_;
  os::SystemEnv env_{env_options()};
  std::mutex call_mutex_;
  std::ostringstream out_;
  ipc_probe::Probe probe_{out_, ipc_probe::ProbeOptions{.env = &env_}};
};

// Follows one session from start to expiry: the start event gives the id, the boot answer
// describes the desktop, the picture is fetched as text and as bytes, and after a cancel the id is
// worthless.
TEST_F(CaptureGui, StartBootAndImage) {
  auto started = request("main", {{"action", "start"}});
  EXPECT_EQ(started.back(), Json({{"ok", nullptr}}));
  auto opened = named(started, "screenshot-opened");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["target"], "screenshot-capture");
  const auto session = opened[0]["payload"].get<std::uint64_t>();

  // With "binary" the boot answer carries the picture's byte count in place of the picture, which
  // is then fetched by a command of its own.
  auto boot = request("screenshot-capture", {{"action", "boot"}, {"binary", true}}).back()["ok"];
  EXPECT_EQ(boot["role"], "capture");
  EXPECT_EQ(boot["session"], session);
  EXPECT_FALSE(boot.contains("image"));
  EXPECT_TRUE(boot["imageBytes"].get<std::uint64_t>() > 0);
  EXPECT_EQ(boot["desktop"]["bounds"], Json({{"x", 0}, {"y", 0}, {"width", 1600}, {"height", 900}}));
  // The list must hold exactly one rectangle, the mapped client's frame with its decoration. The
  // iconified client and the one on the second desktop must not appear.
  const Frame f = frame(mapped_);
  EXPECT_EQ(boot["desktop"]["windows"],
            Json::array({{{"x", f.x}, {"y", f.y}, {"width", f.width}, {"height", f.height}}}));
  EXPECT_EQ(boot["desktop"]["monitors"].size(), 1u);

  // The same session can be booted again; without "binary" the picture comes inside the answer as
  // a data URL.
  auto text = request("screenshot-capture", {{"action", "boot"}}).back()["ok"];
  EXPECT_TRUE(text["image"].get<std::string>().starts_with("data:image/png;base64,"));

  auto image = call("screenshot-capture", "quick_screenshot_image", {{"session", session}}).back();
  ASSERT_TRUE(image.contains("bytes")) << image;
  auto bytes = payload::decode_base64_standard(image["bytes"].get<std::string>());
  ASSERT_TRUE(bytes);
  // Ties the two ways together: the count announced by the boot has to match the bytes delivered.
  EXPECT_EQ(bytes->size(), boot["imageBytes"].get<std::size_t>());
  auto png = image_codec::decode_png(*bytes, {});
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->width, 1600u);
  EXPECT_EQ(png->height, 900u);
  ASSERT_EQ(png->color_type, image_codec::ColorType::Rgba);
  // Byte offset of the pixel at x 1590, y 890: (890 * 1600 + 1590) * 4 = 5,702,360, with four
  // bytes for each RGBA pixel. No client window reaches this corner, so the bare root colour shows
  // there.
  const std::size_t corner = (std::size_t{890} * 1600 + 1590) * 4;
  EXPECT_EQ(std::vector<int>(png->pixels.begin() + corner, png->pixels.begin() + corner + 4),
            (std::vector<int>{32, 64, 128, 255}));

  // Asked while the session is still open, so the refusal comes from the calling window and not
  // from an expired id.
  EXPECT_EQ(call("main", "quick_screenshot_image", {{"session", session}}).back(),
            Json({{"error", "screenshot:forbidden"}}));
  auto cancelled = request("screenshot-capture", {{"action", "cancel"}, {"session", session}});
  EXPECT_EQ(named(cancelled, "screenshot-ended").at(0)["payload"], session);
  // A new capture is opened first, to show that the old id is refused even while some session is
  // open.
  ASSERT_EQ(named(request("main", {{"action", "start"}}), "screenshot-opened").size(), 1u);
  EXPECT_EQ(call("screenshot-capture", "quick_screenshot_image", {{"session", session}}).back(),
            Json({{"error", "screenshot:expired"}}));
}

// A visible viewer must not appear in the picture, so it is hidden for the capture and returns on
// cancel. The same run also checks that two overlapping starts share a session and that both
// callers get a plain ok.
TEST_F(CaptureGui, ViewerHiddenDuringTheCaptureAndShownAfterCancel) {
  request("screenshot-viewer-1", {{"action", "boot"}});  // the viewer window exists and is visible
  ASSERT_TRUE(probe_.app().window_state("screenshot-viewer-1")->visible);
  // Clears the lines of the viewer's boot, since out_ is later parsed as a whole and should hold
  // nothing but what the two starts wrote.
  out_.str("");
  // The hidden viewer makes the flow wait for the screen to settle on the
  // test's clock: keep it moving, slowly, until both starts have answered.
  std::atomic<bool> done{false};
  std::thread clock_mover([this, &done] {
    while (!done) {
      clock_.advance(10ms);
      // The pace of the test's clock against the real windows settling.
      std::this_thread::sleep_for(2ms);
    }
  });
  // Two quick starts: one session.
  auto start = [this] {
    // Goes straight to the app because call() holds a mutex for the whole command and would make
    // the two starts run one after the other.
    return ipc_probe::answer_line(
        probe_.app().invoke("main", "quick_screenshot", Json{{"request", {{"action", "start"}}}}));
  };
  auto second = std::async(std::launch::async, start);
  const std::string first = start();
  const std::string other = second.get();
  done = true;
  // Both starts have answered and the clock stands still from here on, so out_ can be read without
  // another thread writing to it.
  clock_mover.join();
  EXPECT_EQ(first, "{\"ok\":null}");
  EXPECT_EQ(other, "{\"ok\":null}");
  std::vector<Json> lines;
  {
    std::istringstream in(out_.str());
    for (std::string text; std::getline(in, text);) lines.push_back(Json::parse(text));
  }
  auto opened = named(lines, "screenshot-opened");
  // Two answers but a single event: the second start joined the first one and opened nothing of
  // its own.
  ASSERT_EQ(opened.size(), 1u);
  const auto session = opened[0]["payload"].get<std::uint64_t>();
  EXPECT_FALSE(probe_.app().window_state("screenshot-viewer-1")->visible);

  auto cancelled = request("screenshot-capture", {{"action", "cancel"}, {"session", session}});
  EXPECT_EQ(cancelled.back(), Json({{"ok", nullptr}}));
  auto ended = named(cancelled, "screenshot-ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["payload"], session);
  EXPECT_TRUE(probe_.app().window_state("screenshot-viewer-1")->visible);
}

// A capture closes an open history menu first; the menu stays closed after
// the capture while the bubble comes back.
TEST_F(CaptureGui, ACaptureClosesTheHistoryMenu) {
  ASSERT_EQ(answer("main", {{"action", "configure"}, {"preferences", {{"shortcut", nullptr}, {"history", true}}}})["ok"]["history"],
            true);
  // Makes the menu's window exist, so that the "menu-ready" below has a window to show.
  ASSERT_EQ(answer("screenshot-history", {{"action", "prepare-history-menu"}}), Json({{"ok", nullptr}}));
  {
    // The record is put into the state by hand, with a token the test picks. "menu-ready" has to
    // name the same token, here 41, before the window is shown.
    native_runtime::quick_screenshot::HistoryMenuState menu;
    menu.token = 41;
    std::lock_guard lock(state().mutex);
    state().record.menu = menu;
  }
  ASSERT_EQ(answer("screenshot-history-menu", {{"action", "menu-ready"}, {"token", 41}}), Json({{"ok", nullptr}}));
  ASSERT_TRUE(probe_.app().window_state("screenshot-history-menu")->visible);
  ASSERT_TRUE(probe_.app().window_state("screenshot-history")->visible);

  // Declared outside the block because the clock mover must end with the block while the id is
  // still needed for the cancel.
  std::uint64_t session = 0;
  {
    // The hidden bubble makes the flow wait for the screen to settle.
    ClockMover mover(clock_);
    session = start_session();
  }
  ASSERT_NE(session, 0u);
  {
    std::lock_guard lock(state().mutex);
    // Dropping the record is what invalidates the token; hiding the window alone would leave token
    // 41 usable in the "menu-select" below.
    EXPECT_FALSE(state().record.menu);
  }
  EXPECT_FALSE(probe_.app().window_state("screenshot-history-menu")->visible);
  EXPECT_EQ(answer("screenshot-history-menu", {{"action", "menu-select"}, {"token", 41}, {"selected", "copy"}}),
            Json({{"error", "screenshot:expired"}}));

  // The cancel brings back the bubble, which was hidden for the capture, but not the menu, which
  // was closed for good.
  ASSERT_EQ(answer("screenshot-capture", {{"action", "cancel"}, {"session", session}}), Json({{"ok", nullptr}}));
  EXPECT_TRUE(probe_.app().window_state("screenshot-history")->visible);
  EXPECT_FALSE(probe_.app().window_state("screenshot-history-menu")->visible);
}

// The layout names every monitor the display has, in its order, also those
// that hold no window of the program.
TEST_F(CaptureGui, TheLayoutListsEveryMonitorOfTheDisplay) {
  std::ostringstream out;
  // A second probe with its own output and monitor list, on the same environment as the fixture's.
  // Each monitor has its full bounds first and then a smaller work area, so the test can tell
  // which of the two is reported.
  ipc_probe::Probe two_monitors{out, ipc_probe::ProbeOptions{
                                         .env = &env_,
                                         .monitors = {shell::Monitor{"left", {0, 0, 800, 900}, {0, 0, 800, 860}, 1.0},
                                                      shell::Monitor{"right", {800, 0, 800, 900}, {800, 30, 800, 870}, 1.0}},
                                     }};
  // Does for this probe what call() does for the fixture's: clears the output, sends one line,
  // parses the result.
  auto lines = [&](const Json& call) {
    out.str("");
    two_monitors.handle_line(call.dump());
    std::vector<Json> parsed;
    std::istringstream in(out.str());
    for (std::string text; std::getline(in, text);) parsed.push_back(Json::parse(text));
    return parsed;
  };
  auto started = lines({{"window", "main"}, {"command", "quick_screenshot"}, {"args", {{"request", {{"action", "start"}}}}}});
  ASSERT_EQ(named(started, "screenshot-opened").size(), 1u) << started.back();
  auto boot = lines({{"window", "screenshot-capture"},
                     {"command", "quick_screenshot"},
                     {"args", {{"request", {{"action", "boot"}, {"binary", true}}}}}})
                  .back()["ok"];
  // The work areas are reported, not the full bounds: the left monitor is 860 high instead of 900,
  // and the right one starts at y 30 with a height of 870.
  EXPECT_EQ(boot["desktop"]["monitors"], Json::array({{{"x", 0}, {"y", 0}, {"width", 800}, {"height", 860}},
                                                      {{"x", 800}, {"y", 30}, {"width", 800}, {"height", 870}}}))
      << boot["desktop"];
}

// The capture page is never booted here. Nothing may happen for 19 s of test time, and at exactly
// 20 s the session ends with an error event.
TEST_F(CaptureGui, SessionEndsWhenThePageNeverReports) {
  auto started = request("main", {{"action", "start"}});
  ASSERT_EQ(named(started, "screenshot-opened").size(), 1u);
  // Removes the lines of the start, so the empty output after 19 s proves that nothing was sent
  // meanwhile.
  out_.str("");
  clock_.advance(19s);
  EXPECT_EQ(out_.str(), "");
  clock_.advance(1s);
  auto lines = out_.str();
  // These are searched as raw text, so the order of the keys counts: event, then target, then
  // payload.
  EXPECT_NE(lines.find(R"({"event":"screenshot-ended")"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"({"event":"screenshot-error","target":null,"payload":"screenshot:window-failed"})"),
            std::string::npos)
      << lines;
}

}  // namespace

namespace {

// The clock is never moved in this test, so each file name carries the same milliseconds. Names
// then differ by extension or, when that is taken too, by a number.
TEST_F(CaptureGui, SaveFormatsNamesAndChannels) {
  const auto session = start_session();
  const std::string folder = home_.documents().string();
  // A null format leaves the key out of the request, which is how the default format is tested.
  auto save = [&](Json format) {
    Json body{{"action", "save"}, {"session", session}, {"image", kSmallPng}, {"directory", folder}};
    if (!format.is_null()) body["format"] = format;
    return answer("screenshot-capture", body);
  };
  // Asks ImageMagick for the file's type, channels and quality. A tool that can't be run, exceeds
  // 10 s or exits with an error gives "failed", which matches none of the expected texts.
  auto identify = [](const std::string& path) {
    auto out = os::run_with_deadline({.program = "identify", .args = {"-format", "%m %[channels] %Q", path}}, 10s);
    return out && out->status && out->status->success() ? out->stdout_bytes : std::string("failed");
  };
  const Json jpeg = save("jpg");
  EXPECT_EQ(jpeg, Json({{"ok", folder + "/PlovArix_" + kShotMillis + ".jpg"}}));
  EXPECT_EQ(identify(jpeg["ok"]), "JPEG srgb 75");

  // The format name is matched exactly: "jpg" gave a JPEG file, while "JPEG" in capitals ends up
  // as PNG.
  const Json png = save("JPEG");
  EXPECT_EQ(png, Json({{"ok", folder + "/PlovArix_" + kShotMillis + ".png"}}));
  const std::string saved = png["ok"];
  // The nine characters take in the space after "srgb", so an image with alpha, reported as
  // "srgba", would not match.
  EXPECT_EQ(identify(saved).substr(0, 9), "PNG srgb ");  // no alpha channel
  // The same millisecond again: the numbered variant.
  EXPECT_EQ(save(nullptr), Json({{"ok", folder + "/PlovArix_" + kShotMillis + "_1.png"}}));
  // The transparent pixel keeps its colour: alpha is dropped, not flattened.
  auto bytes = test_support::read_text(saved);
  auto decoded = image_codec::decode_png(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), {});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->color_type, image_codec::ColorType::Rgb);
  // Two pixels of three bytes: red, then the blue of the transparent pixel. Flattening onto white
  // would have left 255, 255, 255 for the second.
  EXPECT_EQ(std::vector<int>(decoded->pixels.begin(), decoded->pixels.end()), (std::vector<int>{255, 0, 0, 0, 0, 255}));

  // The same request without a folder is refused; no default folder is chosen.
  EXPECT_EQ(answer("screenshot-capture", {{"action", "save"}, {"session", session}, {"image", kSmallPng}}),
            Json({{"error", "screenshot:invalid-request"}}));
}

// A long save runs on another thread while this one tries a copy. The copy must be refused at once
// rather than queued, the save must still succeed, and afterwards a copy must go through again.
TEST_F(CaptureGui, OneOutputAtATime) {
  const auto session = start_session();
  const std::string big = large_png_url(5000);
  // Uses invoke() instead of request(), since the fixture's mutex would make the copy wait for the
  // save and the overlap would never happen.
  auto slow = std::async(std::launch::async, [&] {
    Json body{{"action", "save"}, {"session", session}, {"image", big}, {"directory", home_.documents().string()}};
    return ipc_probe::answer_line(
        probe_.app().invoke("screenshot-capture", "quick_screenshot", Json{{"request", std::move(body)}}));
  });
  bool busy_seen = false;
  // Polls up to 2000 times with 1 ms between, so it gives up after a little over 2 s if the save
  // is never seen running.
  for (int i = 0; i < 2000 && !busy_seen; ++i) {
    if (state().output_busy) {
      // Another window's output: refused at once.
      Json body{{"action", "copy"}, {"session", session}, {"image", kSmallPng}};
      auto copy = ipc_probe::answer_line(
          probe_.app().invoke("screenshot-capture", "quick_screenshot", Json{{"request", std::move(body)}}));
      EXPECT_EQ(copy, R"({"error":"screenshot:busy"})");
      busy_seen = true;
    }
    // Finer than the shared poll: the save's busy stretch is short.
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(busy_seen) << "the save ended before it could be overlapped";
  EXPECT_NE(slow.get().find("\"ok\""), std::string::npos);
  // The first save is over by now, as get() has waited for it, so the output slot must be free.
  EXPECT_EQ(answer("screenshot-capture", {{"action", "copy"}, {"session", session}, {"image", kSmallPng}}),
            Json({{"ok", nullptr}}));
}

// One pin has many effects: the session ends, the shot goes to the clipboard and into the history,
// a viewer opens, and the bubble and toast windows appear. Each is checked through the place where
// a user or page would meet it.
TEST_F(CaptureGui, PinOpensAViewerEndsTheCaptureAndRecordsTheShot) {
  // The preferences are written before the capture starts and without "configure", so the folder
  // has to be made by hand.
  fs::create_directories(home_.product_data());
  test_support::write_text((home_.product_data() / "quick-screenshot.json").string(),
                           R"({"shortcut":"Alt+Q","history":true})");
  const auto session = start_session();
  auto pinned = request("screenshot-capture", {{"action", "pin"}, {"session", session}, {"image", kSmallPng}});
  EXPECT_EQ(pinned.back(), Json({{"ok", nullptr}}));
  ASSERT_EQ(named(pinned, "screenshot-ended").size(), 1u);
  EXPECT_EQ(named(pinned, "screenshot-ended")[0]["payload"], session);
  // Recording is off: the hand-over stores one image entry and says so.
  auto changed = named(pinned, "clipboard-history-changed");
  ASSERT_EQ(changed.size(), 2u);  // to "main" and to "screenshot-history"
  EXPECT_EQ(changed[0]["payload"], 1) << changed[0];  // the first revision: one entry

  std::string viewer;
  for (const auto& window : probe_.app().windows()) {
    if (window->label().starts_with("screenshot-viewer-")) viewer = window->label();
  }
  // The viewer takes the number right after the session's, so sessions and viewers draw on one
  // counter: session 1 would give screenshot-viewer-2.
  EXPECT_EQ(viewer, "screenshot-viewer-" + std::to_string(session + 1));
  EXPECT_TRUE(probe_.app().window_state("screenshot-history"));
  auto toast = answer("screenshot-toast", {{"action", "boot"}});
  EXPECT_EQ(toast["ok"]["feedback"]["kind"], "copied");
  // TARGETS asks the clipboard's owner which formats it offers. This goes through the real X
  // selection, so it proves more than the app's own event does.
  auto targets = test_support::xclip_paste(display_->display(), "TARGETS");
  ASSERT_TRUE(targets) << targets.error();
  EXPECT_NE(targets->find("image/png"), std::string::npos) << *targets;

  auto boot = answer(viewer, {{"action", "boot"}});
  EXPECT_EQ(boot["ok"]["role"], "viewer");
  // The pinned picture is the 2x1 one, and the viewer gets back the very data URL that was sent,
  // not a newly encoded one.
  EXPECT_EQ(boot["ok"]["shot"]["width"], 2);
  EXPECT_EQ(boot["ok"]["shot"]["image"], kSmallPng);
}

// Fills all eight viewer slots, checks the refusal of the ninth, then frees a slot and checks that
// the next viewer gets a fresh number.
TEST_F(CaptureGui, EightViewersAtMostAndNumbersNeverReused) {
  // From the second pin on, visible viewers are hidden for each capture and the start waits on the
  // test clock, so the clock has to move throughout.
  ClockMover mover(clock_);
  std::uint64_t session = 0;
  // Each pin needs a capture of its own, as a successful pin ends the session. The id is kept
  // outside so that the cancel below can name the refused one.
  auto pin = [&] {
    session = start_session();
    return answer("screenshot-capture", {{"action", "pin"}, {"session", session}, {"image", kSmallPng}});
  };
  for (int i = 0; i < 8; ++i) ASSERT_EQ(pin(), Json({{"ok", nullptr}})) << i;
  EXPECT_EQ(pin(), Json({{"error", "screenshot:viewer-limit"}}));
  // A refused pin leaves the capture open.
  EXPECT_EQ(answer("screenshot-capture", {{"action", "cancel"}, {"session", session}}), Json({{"ok", nullptr}}));
  std::vector<std::uint64_t> numbers;
  for (const auto& window : probe_.app().windows()) {
    // The prefix "screenshot-viewer-" is 18 characters long, so the rest of the label is the
    // viewer's number.
    if (window->label().starts_with("screenshot-viewer-")) numbers.push_back(std::stoull(window->label().substr(18)));
  }
  ASSERT_EQ(numbers.size(), 8u);
  ASSERT_TRUE(probe_.app().get_window("screenshot-viewer-" + std::to_string(numbers.front()))->destroy());
  // Taken from the list gathered before the destroy, so the highest number still counts even if it
  // belonged to the destroyed viewer.
  const std::uint64_t highest = *std::max_element(numbers.begin(), numbers.end());
  ASSERT_EQ(pin(), Json({{"ok", nullptr}}));
  std::uint64_t newest = 0;
  for (const auto& window : probe_.app().windows()) {
    if (window->label().starts_with("screenshot-viewer-")) {
      newest = std::max<std::uint64_t>(newest, std::stoull(window->label().substr(18)));
    }
  }
  EXPECT_GT(newest, highest);
}

TEST_F(CaptureGui, RecognitionLanguageAndSession) {
  const auto session = start_session();
  // A null language leaves the key out. An unknown language text is refused as a bad request,
  // whereas a value that isn't text, such as 5, passes that check just like "en" and fails later
  // for want of the package.
  auto ocr = [&](Json language) {
    Json body{{"action", "ocr"}, {"session", session}, {"image", kSmallPng}};
    if (!language.is_null()) body["language"] = language;
    return answer("screenshot-capture", body);
  };
  EXPECT_EQ(ocr("de"), Json({{"error", "screenshot:invalid-request"}}));
  // Accepted, then answered by the recognition stand-in.
  EXPECT_EQ(ocr(5), Json({{"error", "ocr:not-installed"}}));
  EXPECT_EQ(ocr("en"), Json({{"error", "ocr:not-installed"}}));
}

// With the text-recognition package in place the selection's text comes back.
TEST_F(CaptureGui, RecognitionOfASelectionWithTheModelsInstalled) {
  // Lays out the package by hand as an installed one: model files and dictionary, manifest,
  // licence and a "ready" file that repeats the manifest's text.
  const fs::path models = home_.product_data() / "local-ocr" / "onnx-20261106-r1";
  fs::create_directories(models);
  for (const char* name : {"det.onnx", "rec.onnx", "dictionary.json"}) {
    fs::copy_file(fs::path(OCR_PACKAGE) / name, models / name);
  }
  namespace pkg = native_runtime::local_ocr::package;
  test_support::write_text(models / "manifest.json", pkg::kOcrManifestText);
  test_support::write_text(models / "ready", pkg::kOcrManifestText);
  test_support::write_text(models / "LICENSE-Apache-2.0.txt", pkg::kOcrLicenceText);
  const fs::path page = home_.outside() / "selection.png";
  fs::create_directories(home_.outside());
  // Draws one line of black text on white with ImageMagick. Empty output is taken as success, so a
  // missing font or tool fails here and not later as a bad recognition result.
  ASSERT_EQ(run("convert", {"-size", "900x120", "xc:white", "-fill", "black", "-font",
                            "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "-pointsize", "40", "-annotate",
                            "+40+75", "The quick brown fox", "-alpha", "off", page.string()}),
            "");
  const std::string png = test_support::read_text(page);
  const std::string url = "data:image/png;base64," +
                          payload::encode_base64_standard(std::span(
                              reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  const auto session = start_session();
  auto read = answer("screenshot-capture", {{"action", "ocr"}, {"session", session}, {"image", url}});
  ASSERT_TRUE(read.contains("ok")) << read;
  // A single line is demanded before its text is compared, so a result split into several pieces
  // fails with the whole answer printed.
  ASSERT_EQ(read["ok"]["lines"].size(), 1u) << read;
  EXPECT_EQ(read["ok"]["lines"][0]["text"], "The quick brown fox");
}

// The start-up registers Alt+Q; a press starts a capture, a press during it
// starts nothing and reports nothing.
TEST_F(CaptureGui, TheShortcutStartsOneCapture) {
  // Shared between the test and the event sink. The sink holds its own shared_ptr because it stays
  // installed on the app, a fixture member that outlives the test body's locals.
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;
  };
  auto seen = std::make_shared<Seen>();
  // Installed before the start-up step and the key press, so no event can slip by unseen. Names
  // outside the "screenshot-" group are left out, which keeps the exact comparisons below stable.
  probe_.app().set_event_sink([seen](const shell::RecordedEvent& event) {
    std::lock_guard lock(seen->mutex);
    if (event.name.starts_with("screenshot-")) seen->names.push_back(event.name);
    seen->changed.notify_all();
  });
  app::services::services_of(probe_.app()).init_screenshot_state(probe_.app());
  const auto alt_q = app::ipc::bodies::hotkey_for(*native_runtime::shortcuts::parse_shortcut("Alt+Q"));
  ASSERT_TRUE(probe_.app().press_hotkey(alt_q, shell::HotkeyState::Pressed));
  ASSERT_TRUE(probe_.app().press_hotkey(alt_q, shell::HotkeyState::Released));
  {
    std::unique_lock lock(seen->mutex);
    // The capture runs on another thread, so the test waits up to 20 s of real time. The predicate
    // covers the case where the event came before the wait began.
    ASSERT_TRUE(seen->changed.wait_for(lock, 20s, [&] { return !seen->names.empty(); }));
    EXPECT_EQ(seen->names, std::vector<std::string>{"screenshot-opened"});
  }
  {
    // Makes sure the first capture is still open; otherwise the second press would prove nothing
    // about a press during a capture.
    std::lock_guard lock(state().mutex);
    ASSERT_TRUE(state().record.session);
  }
  ASSERT_TRUE(probe_.app().press_hotkey(alt_q, shell::HotkeyState::Pressed));
  // Give the second press's task time to run: it must add nothing.
  std::this_thread::sleep_for(500ms);
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->names, std::vector<std::string>{"screenshot-opened"});
}

// "configure" with history on makes the bubble and lifts a hide of this run.
TEST_F(CaptureGui, ConfigureWithHistoryMakesTheBubble) {
  // Puts the state as "hide-history" leaves it, so the test can see "configure" undo it.
  state().history_suppressed = true;
  auto configured = answer("main", {{"action", "configure"}, {"preferences", {{"shortcut", "Alt+Q"}, {"history", true}}}});
  EXPECT_EQ(configured["ok"]["history"], true) << configured;
  EXPECT_FALSE(state().history_suppressed);
  EXPECT_TRUE(probe_.app().window_state("screenshot-history"));
}

// "hide-history" keeps the preference and suppresses the bubble for this run;
// "close-history" also switches the preference off.
TEST_F(CaptureGui, HideAndCloseTheBubble) {
  const auto file = home_.product_data() / "quick-screenshot.json";
  ASSERT_EQ(answer("main", {{"action", "configure"}, {"preferences", {{"shortcut", "Alt+Q"}, {"history", true}}}})["ok"]["history"],
            true);
  ASSERT_TRUE(probe_.app().window_state("screenshot-history"));
  // The exact event both actions must send, once each, to the main window, so that it can reload
  // the preferences.
  const Json changed{{"event", "screenshot-preferences-changed"}, {"target", "main"}, {"payload", nullptr}};

  auto hidden = request("screenshot-history", {{"action", "hide-history"}});
  EXPECT_EQ(hidden.back(), Json({{"ok", nullptr}}));
  EXPECT_EQ(named(hidden, "screenshot-preferences-changed"), std::vector<Json>{changed});
  EXPECT_FALSE(probe_.app().window_state("screenshot-history")->visible);
  EXPECT_TRUE(state().history_suppressed);
  // The file is compared byte for byte: hiding lives in memory alone, so the stored preference
  // still says true.
  EXPECT_EQ(test_support::read_text(file), R"({"shortcut":"Alt+Q","history":true})");

  auto closed = request("screenshot-history", {{"action", "close-history"}});
  EXPECT_EQ(closed.back(), Json({{"ok", nullptr}}));
  EXPECT_EQ(named(closed, "screenshot-preferences-changed"), std::vector<Json>{changed});
  // Just the history flag changes; the shortcut chosen earlier is kept.
  EXPECT_EQ(test_support::read_text(file), R"({"shortcut":"Alt+Q","history":false})");
}

// The bubble's and the menu's close buttons, and the menu losing the focus
// to a press on its own anchor.
TEST_F(CaptureGui, CloseRequestsAndFocusLoss) {
  const auto file = home_.product_data() / "quick-screenshot.json";
  ASSERT_EQ(answer("main", {{"action", "configure"}, {"preferences", {{"shortcut", nullptr}, {"history", true}}}})["ok"]["history"],
            true);
  ASSERT_EQ(answer("screenshot-history", {{"action", "prepare-history-menu"}}), Json({{"ok", nullptr}}));
  // Gives the token of the open menu, or nothing when there is none. It locks on each call because
  // the menu is dropped by timers and window events outside this thread.
  auto menu_token = [this]() -> std::optional<std::uint64_t> {
    std::lock_guard lock(state().mutex);
    if (!state().record.menu) return std::nullopt;
    return state().record.menu->token;
  };
  // Opens a menu without going through "history-menu": stores a record with the given token and
  // anchor, then reports the page ready, which shows the window.
  auto open_menu = [this](std::uint64_t token, std::optional<native_runtime::quick_screenshot::Rect> anchor) {
    native_runtime::quick_screenshot::HistoryMenuState menu;
    menu.token = token;
    menu.anchor = anchor;
    {
      // The lock covers just the assignment and is released before the command is sent, as the
      // command works on the same record.
      std::lock_guard lock(state().mutex);
      state().record.menu = menu;
    }
    ASSERT_EQ(answer("screenshot-history-menu", {{"action", "menu-ready"}, {"token", token}}), Json({{"ok", nullptr}}));
  };
  auto eventually = [](const std::function<bool()>& done) { return test_support::eventually(done, 2s); };

  open_menu(1, std::nullopt);
  probe_.app().request_close("screenshot-history-menu");
  EXPECT_TRUE(eventually([&] { return !menu_token(); }));
  // A close request ends the menu but keeps its window, so the next menu can use it again.
  EXPECT_TRUE(probe_.app().window_state("screenshot-history-menu"));

  // The pointer on the anchor: hidden at once, dropped 600 ms later.
  XWarpPointer(x_, 0, DefaultRootWindow(x_), 0, 0, 0, 0, 500, 300);
  XSync(x_, False);
  // The anchor spans x 480 to 520 and y 280 to 320, so the pointer at 500, 300 lies inside it.
  open_menu(2, native_runtime::quick_screenshot::Rect{480, 280, 40, 40});
  ASSERT_TRUE(probe_.app().window_state("screenshot-history-menu")->visible);
  probe_.app().report_window_event("screenshot-history-menu", {.kind = shell::WindowEventKind::Focused, .focused = false});
  EXPECT_TRUE(eventually([&] { return !probe_.app().window_state("screenshot-history-menu")->visible; }));
  // The window is already hidden but the record is still there. The two clock steps below pin down
  // the limit: it survives 599 ms and is gone at 600 ms.
  EXPECT_EQ(menu_token(), 2u);
  clock_.advance(599ms);
  EXPECT_EQ(menu_token(), 2u);
  clock_.advance(1ms);
  EXPECT_TRUE(eventually([&] { return !menu_token(); }));

  // Elsewhere: closed at once.
  open_menu(3, native_runtime::quick_screenshot::Rect{0, 0, 40, 40});
  // The pointer is still at 500, 300, well outside the 40 by 40 anchor at the origin. The clock
  // isn't moved after this, so the menu must close without any delay.
  probe_.app().report_window_event("screenshot-history-menu", {.kind = shell::WindowEventKind::Focused, .focused = false});
  EXPECT_TRUE(eventually([&] { return !menu_token(); }));

  probe_.app().request_close("screenshot-history");
  // Closing the bubble's window counts as "close-history": the preference is switched off in the
  // file, and the window is hidden but not destroyed.
  EXPECT_TRUE(eventually([&] { return test_support::read_text(file) == R"({"shortcut":null,"history":false})"; }));
  EXPECT_TRUE(eventually([&] { return !probe_.app().window_state("screenshot-history")->visible; }));
  EXPECT_TRUE(probe_.app().window_state("screenshot-history"));
}

// "history-menu" at an anchor of the bubble: the hidden menu placed at the
// probe point, its record, the request checks, the toggle and the 5 s watch.
TEST_F(CaptureGui, TheHistoryMenuOpensAtItsAnchor) {
  ASSERT_EQ(answer("main", {{"action", "configure"}, {"preferences", {{"shortcut", nullptr}, {"history", true}}}})["ok"]["history"],
            true);
  test_support::eventually([&] { return probe_.app().window_state("screenshot-history")->visible; }, 2s);
  ASSERT_TRUE(probe_.app().window_state("screenshot-history")->visible);
  // Anchors are sent relative to the bubble, so all expected screen positions below are worked out
  // from this point.
  const auto bubble = probe_.app().window_state("screenshot-history")->position;
  // Returns a copy taken under the lock, so the checks can read it while other threads go on.
  auto menu_record = [this] {
    std::lock_guard lock(state().mutex);
    return state().record.menu;
  };

  auto opened = request("screenshot-history", {{"action", "history-menu"}, {"id", 7}, {"kind", "text"}, {"anchor", {{"x", 10}, {"y", 40}}}});
  ASSERT_EQ(opened.back(), Json({{"ok", nullptr}}));
  auto record = menu_record();
  ASSERT_TRUE(record);
  const Json menu_opened{{"event", "screenshot-menu-opened"}, {"target", "screenshot-history-menu"}, {"payload", record->token}};
  EXPECT_EQ(named(opened, "screenshot-menu-opened"), std::vector<Json>{menu_opened});
  const auto px = static_cast<std::int32_t>(bubble.x), py = static_cast<std::int32_t>(bubble.y);
  // The anchor's y is its lower edge and a missing size counts as 32 by 32. For y 40 the rectangle
  // therefore begins at 40 - 32 = 8 below the bubble's top.
  EXPECT_EQ(record->anchor, (native_runtime::quick_screenshot::Rect{px + 10, py + 8, 32, 32}));
  EXPECT_EQ(record->entry_id, 7);
  auto window = probe_.app().window_state("screenshot-history-menu");
  ASSERT_TRUE(window);
  // The window is placed and sized but stays hidden until its page reports ready.
  EXPECT_FALSE(window->visible);
  EXPECT_EQ(window->size, (shell::LogicalSize{304, 252}));
  // At the probe point unless that crosses the work area's right edge.
  auto monitor = probe_.app().get_window("screenshot-history")->current_monitor();
  ASSERT_TRUE(monitor && *monitor);
  const auto& area = (*monitor)->work_area;
  // The furthest left edge at which a menu 304 wide still fits. For a work area from 0 to 1600
  // that is 1296.
  const double right = double(area.x) + double(area.width) - 304;
  EXPECT_EQ(window->position, (shell::LogicalPosition{std::min(double(px + 10), right), double(py + 40)}));
  // The token is right, but the page hasn't reported ready, so the choice is forbidden. A token
  // whose menu is gone gets "expired" instead.
  EXPECT_EQ(answer("screenshot-history-menu", {{"action", "menu-select"}, {"token", record->token}, {"selected", "copy"}}),
            Json({{"error", "screenshot:forbidden"}}));

  // In turn: an id of zero, a negative id, an unknown kind, and an anchor that lacks its y.
  const Json refused[] = {
      {{"action", "history-menu"}, {"id", 0}, {"kind", "text"}},
      {{"action", "history-menu"}, {"id", -3}, {"kind", "text"}},
      {{"action", "history-menu"}, {"id", 7}, {"kind", "video"}},
      {{"action", "history-menu"}, {"id", 7}, {"kind", "text"}, {"anchor", {{"x", 10}}}},
  };
  for (const auto& r : refused) EXPECT_EQ(answer("screenshot-history", r), Json({{"error", "screenshot:invalid-request"}})) << r;

  ASSERT_EQ(answer("screenshot-history", {{"action", "history-menu"}, {"id", 8}, {"kind", "image"},
                                          {"anchor", {{"x", 10}, {"y", 200}, {"width", 0}, {"height", 500}}}}),
            Json({{"ok", nullptr}}));
  // Sizes are clamped: width 0 becomes 1 and height 500 becomes 96. The top is then 200 - 96 = 104
  // below the bubble's top.
  EXPECT_EQ(menu_record()->anchor, (native_runtime::quick_screenshot::Rect{px + 10, py + 104, 1, 96}));

  // The general menu's toggle closes it and opens nothing.
  ASSERT_EQ(answer("screenshot-history", {{"action", "history-menu"}, {"anchor", {{"x", 5}, {"y", 5}}}}), Json({{"ok", nullptr}}));
  ASSERT_TRUE(menu_record());
  // A request without an id opens the general menu, whose record belongs to no entry.
  EXPECT_FALSE(menu_record()->entry_id);
  EXPECT_EQ(answer("screenshot-history", {{"action", "history-menu"}, {"toggle", true}, {"anchor", {{"x", 5}, {"y", 5}}}}),
            Json({{"ok", nullptr}}));
  EXPECT_FALSE(menu_record());

  // A page that never reports ready: closed after 5 s, the bubble told "error".
  ASSERT_EQ(answer("screenshot-history", {{"action", "history-menu"}, {"id", 9}, {"kind", "files"}}), Json({{"ok", nullptr}}));
  struct Seen {
    std::mutex mutex;
    std::vector<Json> lines;
  };
  auto seen = std::make_shared<Seen>();
  // Installed after the menu was opened, so the list starts empty and the "menu-opened" event
  // isn't in it.
  probe_.app().set_event_sink([seen](const shell::RecordedEvent& event) {
    std::lock_guard lock(seen->mutex);
    seen->lines.push_back(Json::parse(ipc_probe::event_line(event)));
  });
  // The clock hasn't moved in this test until now, so the five seconds of the earlier menus would
  // end at the same instant. The single event expected below shows that the replaced and closed
  // menus report nothing.
  clock_.advance(4999ms);
  EXPECT_TRUE(menu_record());
  clock_.advance(1ms);
  test_support::eventually([&] { return !menu_record(); }, 2s);
  EXPECT_FALSE(menu_record());
  std::lock_guard lock(seen->mutex);
  const Json told{{"event", "screenshot-history-action"}, {"target", "screenshot-history"}, {"payload", "error"}};
  EXPECT_EQ(seen->lines, std::vector<Json>{told});
}

// "expand": a drag while expanded moves the collapsed frame with it; with
// history off the bubble is hidden and the request expired.
TEST_F(CaptureGui, ExpandFollowsTheDrag) {
  ASSERT_EQ(answer("main", {{"action", "configure"}, {"preferences", {{"shortcut", nullptr}, {"history", true}}}})["ok"]["history"],
            true);
  auto bubble = probe_.app().get_window("screenshot-history");
  ASSERT_TRUE(bubble);
  // Where the bubble stands before it grows; the final check measures the drag from here.
  const auto collapsed = probe_.app().window_state("screenshot-history")->position;
  auto first = answer("screenshot-history", {{"action", "expand"}, {"expanded", true}});
  ASSERT_TRUE(first.contains("ok")) << first;
  EXPECT_TRUE(first["ok"]["origin"].contains("x"));
  // The size in the answer and the window's real width must agree, since the page lays itself out
  // by the answer.
  EXPECT_EQ(probe_.app().window_state("screenshot-history")->size.width, first["ok"]["width"].get<double>());
  // The user drags the expanded window 30 px left and 20 px up.
  const auto expanded_at = probe_.app().window_state("screenshot-history")->position;
  ASSERT_TRUE(bubble->set_position({expanded_at.x - 30, expanded_at.y - 20}));
  // Repeating the request after the move must not lose the drag or take the expanded place for the
  // collapsed one.
  ASSERT_TRUE(answer("screenshot-history", {{"action", "expand"}, {"expanded", true}}).contains("ok"));
  ASSERT_TRUE(answer("screenshot-history", {{"action", "expand"}, {"expanded", false}}).contains("ok"));
  // The bubble returns to its old place shifted by the drag, 30 to the left and 20 up, and not to
  // where it stood before.
  EXPECT_EQ(probe_.app().window_state("screenshot-history")->position,
            (shell::LogicalPosition{collapsed.x - 30, collapsed.y - 20}));
  EXPECT_EQ(probe_.app().window_state("screenshot-history")->size, (shell::LogicalSize{96, 96}));

  // Written straight to the file, so nothing has hidden the bubble yet. The next "expand" has to
  // find out by itself that history is off.
  test_support::write_text(home_.product_data() / "quick-screenshot.json", R"({"shortcut":null,"history":false})");
  EXPECT_EQ(answer("screenshot-history", {{"action", "expand"}, {"expanded", true}}), Json({{"error", "screenshot:expired"}}));
  EXPECT_FALSE(probe_.app().window_state("screenshot-history")->visible);
}

}  // namespace
