// The window chrome on a display of its own with openbox managing it, seen
// from the outside through Xlib: where the shadow sits in the stacking order
// and on the screen, when it hides, that it takes no input and goes with its
// owner; the awaited hide, and the windows shown again after a capture.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/process.h"
#include "support/display.h"
#include "support/eventually.h"
#include "support/gui_process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace {

using namespace std::chrono_literals;

const std::filesystem::path kDriver =
    std::filesystem::path(PLOVARIX_BINARY_DIR) / "tests/app/window_chrome/window-chrome-driver";

using test_support::eventually;

// Xlib errors (a window that is gone) are expected here, not fatal.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Each test gets a fresh display, window manager and driver process. The tests steer the driver
// through send() and judge the result only by what the X server tells this separate connection.
class ChromeGui : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = test_support::TestDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
    // Xlib's default handler ends the process on a protocol error. The tests ask about destroyed
    // windows on purpose, so the handler is replaced before the connection is opened.
    XSetErrorHandler(ignore_errors);
    x_ = XOpenDisplay(display_->display().c_str());
    ASSERT_TRUE(x_);
    root_ = DefaultRootWindow(x_);
    os::SpawnOptions wm;
    wm.program = "openbox";
    wm.env_set = env();
    auto started = os::spawn(wm);
    ASSERT_TRUE(started) << started.error();
    openbox_.emplace(std::move(*started));
    // A window manager announces itself with this property on the root. The driver must not start
    // earlier, or its windows would be mapped with nobody managing them.
    ASSERT_TRUE(eventually([&] { return property(root_, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).has_value(); }));

    auto driver = test_support::Running::start(kDriver, {}, env(), true);
    ASSERT_TRUE(driver) << driver.error();
    driver_.emplace(std::move(*driver));
    auto ready = driver_->ready(30s);
    ASSERT_TRUE(ready) << ready.error();
    std::istringstream ids(*ready);
    ids >> main_ >> other_;
    ASSERT_NE(main_, 0u);
    // The ids alone do not mean the windows are on screen. The tests measure positions and
    // stacking at once, so both must be viewable first.
    ASSERT_TRUE(eventually([&] { return viewable(main_) && viewable(other_); }, 10s));
  }

  // googletest runs this even when SetUp stopped halfway, hence the checks that the driver and the
  // connection exist.
  void TearDown() override {
    if (driver_) {
      // Closing the input ends the driver's reading loop, which asks for exit code 0 and so yields
      // the "ok" expected here. A driver that hit its own timeout would report "timeout".
      driver_->close_input();
      const auto finished = driver_->finish(10s);
      EXPECT_EQ(finished.done(), "ok");
      EXPECT_EQ(finished.glib_complaints(), std::vector<std::string>{}) << finished.errors;
    }
    if (x_) XCloseDisplay(x_);
  }

  // openbox, wmctrl and the driver all get this one environment, so they share the test display
  // and the temporary home.
  test_support::Environment env() const {
    auto out = display_->environment();
    for (auto& v : home_.environment()) out.push_back(v);
    return out;
  }

  // One command, its answer.
  std::string send(const std::string& command) {
    if (!driver_->write(command + "\n")) return "<write failed>";
    // The driver answers under the first word of the command, so that word is what is waited for.
    // Failures come back as text in angle brackets, which never equals an expected answer and
    // shows up in the assertion message.
    auto answer = driver_->result(command.substr(0, command.find(' ')), 10s);
    return answer ? *answer : "<no answer: " + answer.error() + ">";
  }

  // Reads at most 64 items. A missing property or a failed request gives nullopt, while a property
  // of a different type gives an empty vector, so callers must check for empty before they index.
  std::optional<std::vector<long>> property(::Window window, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x_, window, XInternAtom(x_, name, False), 0, 64, False, type, &actual, &format, &count,
                           &after, &data) != Success ||
        actual == 0) {
      if (data) XFree(data);
      return std::nullopt;
    }
    std::vector<long> values(count);
    // Xlib hands out items of format 32 as an array of long, also where long has 64 bits. Copying
    // count * 4 bytes would lose half the data there.
    if (format == 32 && count > 0) std::memcpy(values.data(), data, count * sizeof(long));
    XFree(data);
    return values;
  }

  std::vector<::Window> root_children() {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    std::vector<::Window> out;
    // A failed query gives an empty list, which callers treat as "not found".
    if (!XQueryTree(x_, root_, &root, &parent, &children, &count)) return out;
    out.assign(children, children + count);  // bottom first
    if (children) XFree(children);
    return out;
  }
  ::Window top_level(::Window window) {
    // Climbs from the client window to the direct child of the root, which is the frame if the
    // window manager has put one around it. Gives 0 when a window on the way is gone or after 32
    // levels.
    for (int i = 0; i < 32; ++i) {
      ::Window root = 0;
      ::Window parent = 0;
      ::Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(x_, window, &root, &parent, &children, &count)) return 0;
      if (children) XFree(children);
      if (parent == root) return window;
      window = parent;
    }
    return 0;
  }
  // Looks only among the direct children of the root and knows the shadow by its window class. The
  // class strings belong to the caller and are freed before the loop goes on.
  std::optional<::Window> shadow() {
    for (::Window w : root_children()) {
      XClassHint hint{};
      if (!XGetClassHint(x_, w, &hint)) continue;
      const bool ours = hint.res_class && std::string(hint.res_class) == "PlovArix.RoundedShadow";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (ours) return w;
    }
    return std::nullopt;
  }
  bool exists(::Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(x_, w, &a) != 0;
  }
  // A window that is gone gives -1, which differs from IsUnmapped. A check for IsUnmapped
  // therefore also proves that the window still exists, while !viewable() holds for both.
  int map_state(::Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(x_, w, &a)) return -1;
    return a.map_state;
  }
  bool viewable(::Window w) { return map_state(w) == IsViewable; }

  struct Box {
    int x, y, width, height;
    bool operator==(const Box&) const = default;
  };
  std::optional<Box> box(::Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(x_, w, &a)) return std::nullopt;
    int x = 0;
    int y = 0;
    ::Window child = 0;
    // The attributes give a position relative to the parent, which may be a frame. Translating the
    // window's own origin to the root gives the place on the screen.
    XTranslateCoordinates(x_, w, root_, 0, 0, &x, &y, &child);
    return Box{x, y, a.width, a.height};
  }
  // The shadow around main's client area, directly below main's frame.
  bool shadow_in_place(::Window s) {
    auto client = box(main_);
    auto around = box(s);
    if (!client || !around || !viewable(s)) return false;
    // The shadow reaches 12 pixels beyond the client area on each side. A 400 x 300 client at
    // (300, 200) needs a shadow at (288, 188) of 424 x 324.
    if (!(*around == Box{client->x - 12, client->y - 12, client->width + 24, client->height + 24})) return false;
    const auto stack = root_children();
    const ::Window frame = top_level(main_);
    for (std::size_t i = 0; i + 1 < stack.size(); ++i) {
      // The stack runs from bottom to top, so the entry right after the shadow must be main's
      // frame. Anything in between fails the check.
      if (stack[i] == s) return stack[i + 1] == frame;
    }
    return false;
  }
  bool focused_on(::Window w) {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(x_, &focus, &revert);
    // The focus may sit on a child inside the client, so the top-level windows are compared
    // instead of the ids. No focus and PointerRoot are not windows and are ruled out first.
    return focus != 0 && focus != PointerRoot && top_level(focus) == top_level(w);
  }
  void wmctrl(std::vector<std::string> args) {
    os::SpawnOptions run;
    run.program = "wmctrl";
    run.args = std::move(args);
    run.env_set = env();
    auto out = os::run_with_deadline(run, 5s);
    ASSERT_TRUE(out && out->status && out->status->success());
  }

  // Members are destroyed in reverse order, so the driver and openbox go before the home and the
  // display they run on.
  std::unique_ptr<test_support::TestDisplay> display_;
  test_support::TempHome home_;
  Display* x_ = nullptr;
  ::Window root_ = 0;
  std::optional<os::Child> openbox_;
  std::optional<test_support::Running> driver_;
  ::Window main_ = 0;
  ::Window other_ = 0;
};

// The id found at the start is used to the end, so hiding and showing must work on one and the
// same shadow window and not on a new one each time.
TEST_F(ChromeGui, TheShadowSitsBelowItsOwnerFollowsItAndGoesWithIt) {
  ASSERT_EQ(send("attach 8 true"), "ok");
  // Asked once, without waiting: the shadow window must exist by the time the attach is answered.
  // Only its place and stacking may take a moment longer.
  auto found = shadow();
  ASSERT_TRUE(found);
  const ::Window s = *found;
  EXPECT_TRUE(eventually([&] { return shadow_in_place(s); }));
  // The pointer passes through: no input rectangles.
  int count = -1;
  int ordering = 0;
  // count starts at -1, so a query that gets no reply cannot pass for an empty input shape.
  XRectangle* rectangles = XShapeGetRectangles(x_, s, ShapeInput, &count, &ordering);
  if (rectangles) XFree(rectangles);
  EXPECT_EQ(count, 0);

  // Raised over the other window, the shadow comes along.
  wmctrl({"-i", "-a", std::to_string(other_)});
  // The other window was activated just before, so raising main is a real change of stacking and
  // not a request for what already holds.
  wmctrl({"-i", "-a", std::to_string(main_)});
  EXPECT_TRUE(eventually([&] { return shadow_in_place(s); }));
  ASSERT_EQ(send("move 500 350"), "ok");
  // main starts at x = 300. Without the test on x, the shadow around the old place would satisfy
  // the check before the move has happened.
  EXPECT_TRUE(eventually([&] { return box(main_)->x >= 500 && shadow_in_place(s); }));

  // Each pair puts main into a state in which the shadow must vanish, then takes it out again,
  // after which the shadow must be back in its exact place.
  const std::vector<std::pair<std::string, std::string>> away{
      {"maximize", "unmaximize"}, {"iconify", "deiconify"}, {"fullscreen", "unfullscreen"}};
  for (const auto& [enter, leave] : away) {
    SCOPED_TRACE(enter);
    ASSERT_EQ(send(enter), "ok");
    EXPECT_TRUE(eventually([&] { return !viewable(s); }));
    ASSERT_EQ(send(leave), "ok");
    EXPECT_TRUE(eventually([&] { return shadow_in_place(s); }));
  }
  // Switches to the second desktop (they count from 0) while main stays on the first, so the
  // shadow has to leave the screen with it.
  wmctrl({"-s", "1"});
  EXPECT_TRUE(eventually([&] { return !viewable(s); }));
  wmctrl({"-s", "0"});
  EXPECT_TRUE(eventually([&] { return shadow_in_place(s); }));

  // Switching the shadow off only hides it: the same id must come back when it is switched on
  // again.
  ASSERT_EQ(send("attach 8 false"), "ok");
  EXPECT_TRUE(eventually([&] { return !viewable(s); }));
  ASSERT_EQ(send("attach 8 true"), "ok");
  EXPECT_TRUE(eventually([&] { return shadow_in_place(s); }));

  ASSERT_EQ(send("destroy main"), "ok");
  EXPECT_TRUE(eventually([&] { return !exists(s); }));
}

TEST_F(ChromeGui, AwaitedHideAndTheWindowsShownAgainAfterACapture) {
  // Kept for the end of the test, where the restored main must have the same place and size.
  const auto before = box(main_);
  ASSERT_EQ(send("hide main"), "ok");
  // Unmapped by the time the answer comes.
  EXPECT_EQ(map_state(main_), IsUnmapped);
  // Puts the focus on the other window before it is hidden, so both windows are hidden from a
  // known state.
  wmctrl({"-i", "-a", std::to_string(other_)});
  EXPECT_TRUE(eventually([&] { return focused_on(other_); }));
  ASSERT_EQ(send("hide other"), "ok");
  EXPECT_EQ(map_state(other_), IsUnmapped);

  // What the user works in meanwhile keeps the focus through the restore
  // (with nothing focused the window manager would hand it to any window).
  const ::Window elsewhere = XCreateSimpleWindow(x_, root_, 0, 0, 200, 150, 0, 0, 0);
  XStoreName(x_, elsewhere, "elsewhere");
  XMapWindow(x_, elsewhere);
  // Xlib buffers requests; this sends them and waits until the server has handled them.
  XSync(x_, False);
  EXPECT_TRUE(eventually([&] { return viewable(elsewhere); }));
  wmctrl({"-i", "-a", std::to_string(elsewhere)});
  EXPECT_TRUE(eventually([&] { return focused_on(elsewhere); }));

  ASSERT_EQ(send("restore"), "ok");
  EXPECT_TRUE(eventually([&] { return viewable(main_); }));
  EXPECT_EQ(box(main_), before);
  const Atom wm_state = XInternAtom(x_, "WM_STATE", False);
  // The window manager keeps WM_STATE on managed windows, and its first item is the state. The
  // driver pushed "other" as minimised, so it must come back iconic and not on screen.
  EXPECT_TRUE(eventually([&] {
    auto state = property(other_, "WM_STATE", wm_state);
    return state && !state->empty() && (*state)[0] == IconicState;
  }));
  // openbox settles the focus after the map and tells no one: give it a moment.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(focused_on(main_));
  EXPECT_TRUE(focused_on(elsewhere));
  XDestroyWindow(x_, elsewhere);
  XSync(x_, False);
}

TEST_F(ChromeGui, HideMainWindowServesOnlyMainAndADestroyedWindowFails) {
  // The refusal must come before anything is done to the window, so "other" is still on screen
  // right after the answer.
  ASSERT_EQ(send("hide-main-window other"), "error window:main-only");
  EXPECT_TRUE(viewable(other_));
  ASSERT_EQ(send("hide-main-window main"), "ok");
  EXPECT_EQ(map_state(main_), IsUnmapped);
  // One destroyed window, two awaited hides: each fails with its own text, the general one first
  // and the screenshot one second.
  EXPECT_EQ(send("hide-destroyed other"), "error window:hide-failed; error screenshot:window-hide-failed");
  EXPECT_TRUE(eventually([&] { return !exists(other_); }));
}

}  // namespace
