// set_window_corner_radius through the real command layer on the headless
// shell, and the refresh of the corners on resizes on the test clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/ipc/bodies/desktop_services.h"
#include "app/ipc/harness.h"
#include "app/lifecycle/events.h"
#include "app/services/services.h"
#include "app/window_chrome/window_chrome.h"
#include "payload/read.h"
#include "platform/window_shadow/corner_radius.h"
#include "shell/window.h"
#include "support/eventually.h"
#include "support/manual_clock.h"

namespace {

using ipc_test::error_of;
using ipc_test::json_of;
using platform::window_shadow::WindowCornerRadiusState;
namespace shadow = platform::window_shadow;

// The text must be valid JSON, as the parse result is dereferenced unchecked.
payload::Json args(const char* text) { return *payload::parse_json(text); }

long count_of(const std::vector<std::string>& operations, const std::string& name) {
  return std::ranges::count(operations, name);
}

// The command goes through the harness as a real call from a named window. The tests then read the
// stored radius from the app state and the effects from the operations recorded for the headless
// window, with "other" as the window that must stay untouched.
class CornerRadius : public ::testing::Test {
 protected:
  CornerRadius() { h_.app().create_window("other"); }
  WindowCornerRadiusState& state() { return *h_.app().states().get<WindowCornerRadiusState>(); }
  // A snapshot by value: call it again after each command to see the new state.
  shell::HeadlessWindowState window(const std::string& label) { return *h_.app().window_state(label); }
  std::string call(const std::string& window, const char* arguments) {
    return json_of(h_.call(window, "set_window_corner_radius", args(arguments)).response);
  }
  ipc_test::Harness h_;
};

TEST_F(CornerRadius, FromMainTheRadiusIsCappedAt32AndNoShadowIsMadeWithoutTheChoice) {
  EXPECT_EQ(call("main", R"({"radius":40})"), "null");
  // 40 is accepted and stored as 32, so too large a radius is capped and not answered with an
  // error.
  EXPECT_EQ(state().radius(), 32u);
  EXPECT_EQ(count_of(window("main").operations, "native_clear_clip_region"), 1);
  EXPECT_FALSE(window("main").surface);
}

TEST_F(CornerRadius, ShadowFalseHidesItAndTrueShowsItAgain) {
  EXPECT_EQ(call("main", R"({"radius":8,"shadow":true})"), "null");
  ASSERT_TRUE(window("main").surface);
  EXPECT_TRUE(window("main").surface->shown);
  EXPECT_EQ(call("main", R"({"radius":10,"shadow":false})"), "null");
  EXPECT_FALSE(window("main").surface->shown);
  EXPECT_EQ(state().radius(), 10u);
  // An explicit null counts as no choice. The shadow was switched off one call earlier and stays
  // off, although the radius is applied again.
  EXPECT_EQ(call("main", R"({"radius":10,"shadow":null})"), "null");
  EXPECT_FALSE(window("main").surface->shown);
  EXPECT_EQ(call("main", R"({"radius":12,"shadow":true})"), "null");
  EXPECT_TRUE(window("main").surface->shown);
}

// A call from a window other than main is answered like a success but does nothing: no radius
// stored, no clipping region cleared, no shadow, and nothing done to main either.
TEST_F(CornerRadius, AnotherWindowGetsNullAndNothingChanges) {
  EXPECT_EQ(call("other", R"({"radius":8,"shadow":true})"), "null");
  EXPECT_EQ(state().radius(), 0u);
  EXPECT_EQ(count_of(window("other").operations, "native_clear_clip_region"), 0);
  EXPECT_FALSE(window("other").surface);
  EXPECT_TRUE(window("main").operations.empty());
}

// The radius must be written as an unsigned integer, so 8.0 is refused although its value is
// whole. The empty operations at the end show that no call got as far as the window.
TEST_F(CornerRadius, TheArgumentReaderRefusesBeforeTheBodyRuns) {
  EXPECT_EQ(error_of(h_.call("main", "set_window_corner_radius", args(R"({"radius":8.0})")).response),
            "invalid args `radius` for command `set_window_corner_radius`: invalid type: floating point `8.0`, "
            "expected u32");
  EXPECT_EQ(error_of(h_.call("main", "set_window_corner_radius", args(R"({"radius":-1})")).response),
            "invalid args `radius` for command `set_window_corner_radius`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(error_of(h_.call("main", "set_window_corner_radius", args(R"({"radius":1,"shadow":"yes"})")).response),
            "invalid args `shadow` for command `set_window_corner_radius`: invalid type: string \"yes\", expected a "
            "boolean");
  EXPECT_TRUE(window("main").operations.empty());
}

// The radius is first set to 8, then every case asks for 20 and fails at a different step. The
// stored value must still be 8 each time, so it may change only after the window work has
// succeeded.
TEST_F(CornerRadius, FailuresKeepTheOldRadius) {
  ASSERT_EQ(call("main", R"({"radius":8})"), "null");
  struct Case {
    const char* name;
    shell::HeadlessFaults faults;
    std::string error;
  };
  shell::HeadlessFaults clear;
  clear.failing = {"clear_clip_region"};
  shell::HeadlessFaults handle;
  handle.failing = {"native_window"};
  shell::HeadlessFaults show;
  show.failing = {"surface_show"};
  shell::HeadlessFaults dpi;  // 96 x 8.01 = 769 dots per inch
  dpi.current_monitor = shell::Monitor{"m", {0, 0, 20000, 20000}, {0, 0, 20000, 20000}, 8.01};
  const std::vector<Case> cases{
      {"clipping region", clear, "Unable to clear the native window clipping region: Input/output error (os error 5)"},
      {"native handle", handle, "simulated failure of native_window"},
      {"shadow", show, "Input/output error (os error 5)"},
      {"dpi", dpi, "Invalid shadow geometry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h_.app().set_faults("main", c.faults);
    // The shadow is asked for in every case because the last two failures happen in the shadow
    // work and could not occur without it.
    EXPECT_EQ(error_of(h_.call("main", "set_window_corner_radius", args(R"({"radius":20,"shadow":true})")).response),
              c.error);
    EXPECT_EQ(state().radius(), 8u);
  }
}

TEST_F(CornerRadius, AnUnusableStateAndADroppedTaskAreReported) {
  // An exception inside with_radius reaches the caller and leaves the state unusable from then on,
  // which the next command reports as unavailable.
  EXPECT_THROW(state().with_radius([](std::uint32_t&) { throw std::runtime_error("inside"); }), std::runtime_error);
  EXPECT_EQ(error_of(h_.call("main", "set_window_corner_radius", args(R"({"radius":8})")).response),
            "Window corner radius state is unavailable");
  // The window was changed all the same.
  EXPECT_EQ(count_of(window("main").operations, "native_clear_clip_region"), 1);

  h_.app().stop_main_loop();
  // With the main loop stopped, the window work posted by the command never runs, and the command
  // answers with an error instead of waiting for ever.
  EXPECT_EQ(error_of(h_.call("main", "set_window_corner_radius", args(R"({"radius":8})")).response),
            "Window surface update was cancelled");
}

// Refreshes at 0, 50 and 100 ms clear at once and plan a second clear for 180, 230 and 280 ms.
// Each refresh raises the generation, and a planned clear acts only if no later one has come, so
// just the one at 280 ms counts: 3 + 1 = 4.
TEST(CornerRefresh, ABurstClearsAtEveryEventAndOnce180msAfterTheLast) {
  using namespace std::chrono_literals;
  auto app = shell::HeadlessApp::create();
  auto main = app->create_window("main");
  test_support::ManualClock clock;
  // The scheduler is passed in, so the delays run on the manual clock and the test needs no real
  // waiting.
  WindowCornerRadiusState state(
      [&clock](std::chrono::milliseconds delay, std::function<void()> task) { clock.schedule_after(delay, task); });
  std::chrono::milliseconds now{0};
  // The clock moves by steps while the test thinks in absolute times, so the difference to the
  // last time is passed on.
  auto advance_to = [&](std::chrono::milliseconds t) {
    clock.advance(t - now);
    now = t;
  };
  ASSERT_TRUE(state.with_radius([](std::uint32_t& r) { r = 8; }));
  auto clears = [&] { return count_of(app->window_state("main")->operations, "native_clear_clip_region"); };

  for (auto t : {0ms, 50ms, 100ms}) {
    advance_to(t);
    shadow::refresh_main_window_corner_radius(state, *app::window_chrome::corner_window(main));
  }
  EXPECT_EQ(clears(), 3);
  EXPECT_EQ(state.generation(), 3u);
  advance_to(279ms);  // the first two delayed clears find a later refresh
  EXPECT_EQ(clears(), 3);
  advance_to(280ms);
  EXPECT_EQ(clears(), 4);
  // The outdated tasks have run without effect, and none has planned another.
  EXPECT_EQ(clock.pending_tasks(), 0u);

  // Radius 0: resizes leave the clipping region alone.
  ASSERT_TRUE(state.with_radius([](std::uint32_t& r) { r = 0; }));
  shadow::refresh_main_window_corner_radius(state, *app::window_chrome::corner_window(main));
  // Far beyond 280 + 180 = 460 ms, when a delayed clear planned by this refresh would have been
  // due.
  advance_to(1000ms);
  EXPECT_EQ(clears(), 4);
  app->stop_main_loop();
}

TEST(CornerRefresh, TheWindowEventsOfMainReachItThroughTheServices) {
  ipc_test::Harness h;
  auto services = std::make_shared<app::services::DesktopServices>(app::services::stand_in_services());
  app::ipc::bodies::install_window_chrome_services(*services);
  app::services::install_services(h.app(), services);
  h.app().set_window_event_handler(app::lifecycle::handle_window_event);
  // With radius 0 a resize leaves the clipping region alone and there would be nothing to count.
  ASSERT_TRUE(h.app().states().get<WindowCornerRadiusState>()->with_radius([](std::uint32_t& r) { r = 8; }));

  shell::WindowEvent resized{shell::WindowEventKind::Resized};
  h.app().report_window_event("main", resized);
  auto clears = [&] { return count_of(h.app().window_state("main")->operations, "native_clear_clip_region"); };
  EXPECT_EQ(clears(), 1);
  // The delayed clear, on the process runtime's real timer (180 ms).
  EXPECT_TRUE(test_support::eventually([&] { return clears() >= 2; }, std::chrono::seconds(2)));
  // One event means one clear at once and one delayed clear, no more.
  EXPECT_EQ(clears(), 2);
}

}  // namespace
