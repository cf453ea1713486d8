// The search windows of the real program (the test bundle, GTK backend) on
// a display of their own with openbox: "file_search" is sent through the
// pages' probe runners, the windows are read back with the X tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "payload/json.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/gui_suite.h"
#include "support/x11_probe.h"

namespace {

using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

// All three search windows carry this title, so tests tell them apart by count, visibility and
// size.
constexpr char kSearchTitle[] = "PlovArix File Search";

// Runs each test against a freshly started program, on a display shared by the suite. Requests go
// through search() and act() to the page of a role, and their effect is read back from the X
// server rather than from the reply. Window changes arrive some time after the reply, so the tests
// poll them with eventually().
class FileSearchWindowsGui : public test_support::GuiSuite {
 protected:
  // The bar positions expected below are worked out from this screen size, and the drag test needs
  // the window manager to carry out the move.
  static void SetUpTestSuite() { start_display({.display = {.width = 1920, .height = 1040, .window_manager = true}}); }
  static void TearDownTestSuite() { stop_display(); }

  void SetUp() override {
    GuiSuite::SetUp();
    start_program();
  }

  // One "file_search" request through the page of `role`; its result.
  Json search(const std::string& role, Json request) {
    return call(role, "file_search", {{"request", std::move(request)}}, 30s);
  }
  // The reply holds "value" on success and "error" on refusal, which is what the tests check.
  Json act(const std::string& role, const char* action) { return search(role, {{"action", action}}); }

  std::vector<test_support::X11WindowInfo> search_windows() {
    std::vector<test_support::X11WindowInfo> out;
    for (auto id : x11_->windows_titled(kSearchTitle)) {
      // A window can vanish between the listing and this query; it is then left out.
      if (auto info = x11_->info(id)) out.push_back(*info);
    }
    return out;
  }
  std::vector<test_support::X11WindowInfo> viewable_search_windows() {
    std::vector<test_support::X11WindowInfo> out;
    for (auto& info : search_windows()) {
      if (info.viewable) out.push_back(info);
    }
    return out;
  }
};

using test_support::eventually;

TEST_F(FileSearchWindowsGui, ConfigureMapsTheReadyBarAboveEverythingAndShaped) {
  Json configured = search("main", {{"action", "configure"}, {"enabled", true}});
  ASSERT_TRUE(configured.contains("value")) << configured;
  // Configuring creates the windows unmapped. The bar appears once its own page reports "ready".
  ASSERT_TRUE(eventually([&] { return search_windows().size() == 3; })) << "the three windows";
  EXPECT_TRUE(viewable_search_windows().empty());

  Json ready = act("file-search-bar", "ready");
  ASSERT_TRUE(ready.contains("value")) << ready;
  ASSERT_TRUE(eventually([&] { return viewable_search_windows().size() == 1; }));
  const auto bar = viewable_search_windows().front();
  EXPECT_EQ(bar.x, 36);
  EXPECT_EQ(bar.y, 52);
  EXPECT_EQ(bar.width, 148);
  EXPECT_EQ(bar.height, 48);
  // Comparing with an optional makes an unreadable decoration state fail as well, not just a
  // decorated window.
  EXPECT_EQ(x11_->decorated(bar.id), std::optional<bool>(false));
  const std::string id = std::to_string(bar.id);
  const std::string state = run("xprop", {"-id", id, "_NET_WM_STATE"});
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  const std::string shape = run("xwininfo", {"-shape", "-id", id});
  // The shape starts at -2,-2 and reaches 2 pixels past the window on each side: 148 + 2 * 2 = 152
  // wide and 48 + 2 * 2 = 52 high.
  EXPECT_NE(shape.find("Window shape extents:  152x52+-2+-2"), std::string::npos) << shape;
}

TEST_F(FileSearchWindowsGui, CollapseUnmapsTheCardAndCloseRequestsOnlyHide) {
  ASSERT_TRUE(search("main", {{"action", "configure"}, {"enabled", true}}).contains("value"));
  for (const char* role : {"file-search-bar", "file-search-results", "file-search-menu"}) {
    // The request is repeated until the role's page answers with a value, so that expanding does
    // not start before all three pages are ready.
    ASSERT_TRUE(eventually([&] { return act(role, "ready").contains("value"); })) << role;
  }
  // Expanding and collapsing must end in the same windows with full and with reduced motion.
  for (const bool reduced : {false, true}) {
    ASSERT_TRUE(search("main", {{"action", "context"}, {"reducedMotion", reduced}}).contains("value"));
    Json expanded = act("file-search-bar", "expand");
    ASSERT_TRUE(expanded.contains("value")) << expanded;
    // The second window is the results card; the menu stays unmapped.
    ASSERT_TRUE(eventually([&] { return viewable_search_windows().size() == 2; })) << reduced;
    ASSERT_TRUE(act("file-search-bar", "collapse").contains("value"));
    ASSERT_TRUE(eventually([&] { return viewable_search_windows().size() == 1; })) << reduced;
    // The bar keeps its wide window until the morph's last frame.
    EXPECT_TRUE(eventually([&] {
      auto shown = viewable_search_windows();
      return shown.size() == 1 && shown.front().width == 148;
    })) << reduced;
  }

  // The window manager's close on the bar hides the set and destroys nothing.
  const auto bar = viewable_search_windows().front();
  x11_->request_close(bar.id);
  ASSERT_TRUE(eventually([&] { return viewable_search_windows().empty(); }));
  // All three windows still exist, just unmapped, so the requests below still find their pages.
  // While the set is hidden, "expand" is refused with an error instead of showing it again.
  EXPECT_EQ(search_windows().size(), 3u);
  Json boot = search("main", {{"action", "boot"}});
  EXPECT_EQ(boot["value"]["hidden"], true) << boot;
  EXPECT_EQ(act("file-search-bar", "expand")["error"], "file-search:hidden");
}

TEST_F(FileSearchWindowsGui, FocusLeavingTheSetCollapsesIt) {
  ASSERT_TRUE(search("main", {{"action", "configure"}, {"enabled", true}}).contains("value"));
  for (const char* role : {"file-search-bar", "file-search-results"}) {
    ASSERT_TRUE(eventually([&] { return act(role, "ready").contains("value"); })) << role;
  }
  ASSERT_TRUE(act("file-search-bar", "expand").contains("value"));
  ASSERT_TRUE(eventually([&] { return viewable_search_windows().size() == 2; }));
  // Activating the main window takes the focus out of the search set. No "collapse" request is
  // sent, so the drop to one window must come from the focus change alone.
  ASSERT_NE(run("xdotool", {"windowactivate", "--sync", std::to_string(main_)}), "failed");
  ASSERT_TRUE(eventually([&] { return viewable_search_windows().size() == 1; }));
  EXPECT_EQ(search("main", {{"action", "boot"}})["value"]["expanded"], false);
}

TEST_F(FileSearchWindowsGui, ADraggedBarSettlesOnTheOtherMonitorAndOpensThereAgain) {
  // Splits the 1920 pixel screen into two logical monitors, 960 wide each, with RIGHT-0 starting
  // at x = 960. The split is left in place because the restarted program must find RIGHT-0 again.
  const std::string on = "DISPLAY=" + display_->display();
  const std::string monitors = on + " xrandr --setmonitor LEFT-0 960/254x1040/286+0+0 none && " + on +
                               " xrandr --setmonitor RIGHT-0 960/254x1040/286+960+0 none";
  ASSERT_EQ(std::system(monitors.c_str()), 0);
  ASSERT_TRUE(search("main", {{"action", "configure"}, {"enabled", true}}).contains("value"));
  ASSERT_TRUE(eventually([&] { return act("file-search-bar", "ready").contains("value"); }));
  ASSERT_TRUE(eventually([&] { return viewable_search_windows().size() == 1; }));

  // This is the middle of the bar: 36 + 148 / 2 = 110 and 52 + 48 / 2 = 76. The bar thus hangs 74
  // left of and 24 above the pointer during the drag.
  ASSERT_NE(run("xdotool", {"mousemove", "110", "76", "mousedown", "1"}), "failed");
  const auto before = viewable_search_windows().at(0);
  // The button is already down at this point, since the window manager's move follows a held
  // button.
  ASSERT_TRUE(act("file-search-bar", "drag").contains("value"));
  // The window manager takes the move when it reads the request, which on a
  // loaded machine can be after the first motions: nudge until it follows.
  int nudge = 0;
  ASSERT_TRUE(eventually([&] {
    // The target alternates between x = 301 and x = 300, because moving the pointer to where it
    // already is would cause no motion event.
    if (run("xdotool", {"mousemove", std::to_string(300 + (++nudge % 2)), "300"}) == "failed") return false;
    auto shown = viewable_search_windows();
    return !shown.empty() && shown.front().x != before.x;
  })) << "the window manager never moved the bar";
  // Past the right monitor's usable edge: the bar snaps back inside.
  for (int x = 500; x <= 1900; x += 200) {
    ASSERT_NE(run("xdotool", {"mousemove", std::to_string(x), "300"}), "failed");
  }
  // With the pointer at 1900 the bar's left edge is at 1900 - 74 = 1826, beyond the resting place
  // at 1760. Waiting for this before the release makes sure there is something to snap back.
  ASSERT_TRUE(eventually([&] {
    auto shown = viewable_search_windows();
    return !shown.empty() && shown.front().x > 1920 - 12 - 148;
  })) << "the bar never followed the pointer past the edge";
  ASSERT_NE(run("xdotool", {"mouseup", "1"}), "failed");

  // Snapped into the right monitor's work area, and remembered there.
  fs::path settings;
  // The file is searched for by name, so the test does not depend on its folder under the home.
  for (const auto& entry : fs::recursive_directory_iterator(home_.root())) {
    if (entry.path().filename() == "file-search-settings.json") settings = entry.path();
  }
  ASSERT_FALSE(settings.empty());
  // The saved monitor name marks the end of the settling, so the bar's position is read after it.
  ASSERT_TRUE(eventually([&] {
    return test_support::read_text(settings).find("\"monitor\":\"RIGHT-0\"") != std::string::npos;
  })) << test_support::read_text(settings);
  const auto bar = viewable_search_windows().at(0);
  // The bar rests 12 pixels inside the right edge: 1920 - 12 - 148 = 1760. Its height on screen is
  // where the pointer left it, 300 - 24 = 276.
  EXPECT_EQ(bar.x, 1920 - 12 - 148);
  EXPECT_EQ(bar.y, 300 - 24);

  // After a restart the bar opens there.
  finish_program();
  // A fatal failure inside start_program() returns from that function only; the wrapper ends this
  // test too.
  ASSERT_NO_FATAL_FAILURE(start_program());
  // No "configure" is sent after the restart, so the enabled state must come back along with the
  // position.
  ASSERT_TRUE(eventually([&] { return act("file-search-bar", "ready").contains("value"); }));
  ASSERT_TRUE(eventually([&] { return viewable_search_windows().size() == 1; }));
  EXPECT_EQ(viewable_search_windows().front().x, bar.x);
  EXPECT_EQ(viewable_search_windows().front().y, bar.y);
}

}  // namespace
