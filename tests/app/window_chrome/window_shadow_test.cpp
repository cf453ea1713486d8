// The shadow on the headless shell's platform windows: when it shows, where,
// when it is painted again, and its failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/window_chrome/window_chrome.h"
#include "platform/window_shadow/window_shadow.h"
#include "shell/headless/headless_app.h"
#include "shell/main_thread.h"
#include "shell/native_window.h"
#include "shell/window.h"

namespace {

using platform::window_shadow::attach_window_shadow;

// Every attach is carried out on the main thread of a headless app with one monitor. The tests
// then read the recorded surface: shown or not, place, size and number of paintings. Effects of
// window changes arrive as posted reports, so settle() comes between a change and its check.
class Shadow : public ::testing::Test {
 protected:
  void SetUp() override { make_app(1.0); }
  void TearDown() override { app_->stop_main_loop(); }

  void make_app(double scale) {
    // Tests call this again to get another scale or a fresh window. The loop of the app being
    // replaced is stopped first.
    if (app_) app_->stop_main_loop();
    shell::HeadlessOptions options;
    options.monitors = {shell::Monitor{"m", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, scale}};
    app_ = shell::HeadlessApp::create(options);
    shell::WindowOptions main;
    main.label = "main";
    main.inner_size = {400, 300};
    main.position = shell::LogicalPosition{100, 100};
    main_ = *app_->create_window(main);
  }

  // On the main thread, as the chrome always runs.
  base::Status attach(std::uint32_t radius, std::optional<bool> enabled) {
    // The result has two layers: whether the task ran on the main thread, and what the attach
    // returned. Callers see either failure as a plain failed status.
    auto done = shell::run_on_main_thread(*app_, [&] {
      auto native = main_->native_window();
      if (!native) return base::Status(base::fail(native.error()));
      return attach_window_shadow(*app::window_chrome::shadow_owner(*native), radius, enabled);
    });
    return done ? *done : base::fail(done.error());
  }
  // Lets the posted change reports run.
  void settle() {
    base::ignore_result(shell::run_on_main_thread(*app_, [] {}), "only waits for the loop to drain");
  }
  shell::HeadlessWindowState state() { return *app_->window_state("main"); }
  // Valid only after a shadow has been made; tests that expect none check the optional in state()
  // instead.
  shell::HeadlessSurfaceState surface() { return *state().surface; }

  std::shared_ptr<shell::HeadlessApp> app_;
  std::shared_ptr<shell::Window> main_;
};

TEST_F(Shadow, WithoutTrueNoShadowIsMade) {
  EXPECT_TRUE(attach(8, std::nullopt));
  EXPECT_TRUE(attach(8, false));
  EXPECT_FALSE(state().surface);
  // The recorded operations also rule out a surface that was made and destroyed again in between.
  EXPECT_EQ(std::ranges::count(state().operations, "surface_create"), 0);
}

TEST_F(Shadow, ShownBelowTheOwnerAroundItsClientArea) {
  ASSERT_TRUE(attach(8, true));
  const auto s = surface();
  EXPECT_TRUE(s.shown);
  // The margin is 12 pixels at scale 1: 100 - 12 = 88 for the position, 400 + 24 = 424 and 300 +
  // 24 = 324 for the size.
  EXPECT_EQ(s.at, (shell::PhysicalPoint{88, 88}));
  EXPECT_EQ(s.size, (shell::PhysicalSize{424, 324}));
  EXPECT_EQ(s.below, (*main_->native_window())->handle());
  EXPECT_EQ(s.max_alpha, 24);
  EXPECT_EQ(s.updates, 1);
}

TEST_F(Shadow, ScaleTwoDoublesPixelsAndMargin) {
  make_app(2.0);
  ASSERT_TRUE(attach(8, true));
  // Logical 100 is 200 physical pixels and the margin grows to 24, so 200 - 24 = 176. The size is
  // 800 + 48 = 848 by 600 + 48 = 648.
  EXPECT_EQ(surface().at, (shell::PhysicalPoint{176, 176}));
  EXPECT_EQ(surface().size, (shell::PhysicalSize{848, 648}));
}

TEST_F(Shadow, BelowNinetySixDotsPerInchCountsAsNinetySix) {
  make_app(0.5);
  ASSERT_TRUE(attach(8, true));
  // The window itself shrinks to 200 x 150 at (50, 50), but the margin stays at 12 and is not
  // halved to 6: 50 - 12 = 38, 200 + 24 = 224, 150 + 24 = 174.
  EXPECT_EQ(surface().at, (shell::PhysicalPoint{38, 38}));
  EXPECT_EQ(surface().size, (shell::PhysicalSize{224, 174}));
}

TEST_F(Shadow, MovesRepositionAndOnlyNewGeometryOrADisplayChangeRepaints) {
  ASSERT_TRUE(attach(8, true));
  ASSERT_TRUE(main_->set_position({200, 150}));
  settle();
  EXPECT_EQ(surface().at, (shell::PhysicalPoint{188, 138}));
  // A move only shifts the surface. The single painting is still the one from the attach.
  EXPECT_EQ(surface().updates, 1);
  ASSERT_TRUE(main_->set_size({500, 300}));
  settle();
  EXPECT_EQ(surface().size, (shell::PhysicalSize{524, 324}));
  EXPECT_EQ(surface().updates, 2);
  // Painted again although the geometry is the same. The plain change report further down, with
  // nothing new, leaves the count at 3.
  app_->report_native_event("main", shell::NativeEventKind::DisplayChanged);
  EXPECT_EQ(surface().updates, 3);
  app_->report_native_event("main", shell::NativeEventKind::Changed);
  EXPECT_EQ(surface().updates, 3);
}

TEST_F(Shadow, HiddenWhileTheOwnerIsNotPlainlyOnScreen) {
  struct Case {
    const char* name;
    std::function<void(shell::Window&, shell::HeadlessApp&)> enter;
    std::function<void(shell::Window&, shell::HeadlessApp&)> leave;
  };
  const std::vector<Case> cases{
      {"maximised", [](auto& w, auto&) { base::ignore_result(w.maximize(), "the test checks the shadow"); },
       [](auto& w, auto&) { base::ignore_result(w.unmaximize(), "the test checks the shadow"); }},
      {"minimised", [](auto& w, auto&) { base::ignore_result(w.minimize(), "the test checks the shadow"); },
       [](auto& w, auto&) { base::ignore_result(w.unminimize(), "the test checks the shadow"); }},
      {"hidden", [](auto& w, auto&) { base::ignore_result(w.hide(), "the test checks the shadow"); },
       [](auto& w, auto&) { base::ignore_result(w.show(), "the test checks the shadow"); }},
      {"full screen", [](auto& w, auto&) { base::ignore_result(w.set_fullscreen(true), "the test checks the shadow"); },
       [](auto& w, auto&) { base::ignore_result(w.set_fullscreen(false), "the test checks the shadow"); }},
      {"on another desktop",
       [](auto&, auto& a) {
         // Two steps are needed: the fault makes the window count as cloaked, and the event makes
         // the shadow look at its owner again. The way back does the same with the fault removed.
         shell::HeadlessFaults faults;
         faults.cloaked = true;
         a.set_faults("main", faults);
         a.report_native_event("main", shell::NativeEventKind::DesktopChanged);
       },
       [](auto&, auto& a) {
         a.set_faults("main", {});
         a.report_native_event("main", shell::NativeEventKind::DesktopChanged);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app for each case, so a state left behind by one cannot hide the shadow in the next.
    make_app(1.0);
    ASSERT_TRUE(attach(8, true));
    c.enter(*main_, *app_);
    settle();
    EXPECT_FALSE(surface().shown);
    // A sync in that state succeeds and keeps it hidden.
    EXPECT_TRUE(attach(8, std::nullopt));
    EXPECT_FALSE(surface().shown);
    c.leave(*main_, *app_);
    settle();
    EXPECT_TRUE(surface().shown);
  }
}

TEST_F(Shadow, EnabledChoiceIsKeptWhenAbsent) {
  ASSERT_TRUE(attach(8, true));
  ASSERT_TRUE(attach(16, false));
  EXPECT_FALSE(surface().shown);
  // No choice given: the shadow was switched off by the attach before and stays off, although the
  // radius changes from 16 to 20.
  ASSERT_TRUE(attach(20, std::nullopt));
  EXPECT_FALSE(surface().shown);
  ASSERT_TRUE(attach(20, true));
  EXPECT_TRUE(surface().shown);
  // Switching off and on reuses the one surface made by the first attach.
  EXPECT_EQ(std::ranges::count(state().operations, "surface_create"), 1);
}

TEST_F(Shadow, AnAttachDuringAnUpdateOfTheSameOwnerIsRefused) {
  ASSERT_TRUE(attach(8, true));
  std::optional<base::Status> inner;
  shell::HeadlessFaults faults;
  faults.during_surface_update = [&] {
    // The hook fires in the middle of the outer attach, so this call meets an update already under
    // way. Only the first answer is kept, should the hook fire again.
    if (!inner) inner = attach(8, true);
  };
  app_->set_faults("main", faults);
  // The radius differs from the first attach, so there is something to paint again, which brings
  // the hook into play. The outer attach succeeds in spite of the refused inner one.
  EXPECT_TRUE(attach(12, true));
  // First that the hook ran at all, then that the attach inside it was refused.
  ASSERT_TRUE(inner);
  ASSERT_FALSE(*inner);
  EXPECT_EQ(inner->error(), "Shadow update is already active");
}

TEST_F(Shadow, FailuresAreReturnedAndLeaveTheShadowHidden) {
  ASSERT_TRUE(attach(8, true));
  shell::HeadlessFaults faults;
  faults.failing = {"surface_show"};
  app_->set_faults("main", faults);
  auto failed = attach(8, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Input/output error (os error 5)");
  // The shadow was on screen before this attach, so a failed update takes it away and does not
  // leave the old picture standing.
  EXPECT_FALSE(surface().shown);

  app_->set_faults("main", {});
  // The fault is cleared first, so the next failure can only come from the empty client area.
  ASSERT_TRUE(main_->set_size({0, 0}));
  settle();
  EXPECT_EQ(attach(8, true).error(), "Invalid shadow geometry");
  EXPECT_FALSE(surface().shown);
}

TEST_F(Shadow, CreationFailures) {
  shell::HeadlessFaults faults;
  faults.failing = {"create_layered_surface"};
  app_->set_faults("main", faults);
  EXPECT_EQ(attach(8, true).error(), "Unable to create shadow surface");

  // Now the surface is made, but watching the owner fails. The surface must then be destroyed
  // again, or it would be left with nothing to move or hide it.
  faults.failing = {"add_subclass"};
  app_->set_faults("main", faults);
  EXPECT_EQ(attach(8, true).error(), "Unable to observe shadow owner");
  // The surface made for it went again.
  EXPECT_FALSE(state().surface);
  EXPECT_EQ(state().operations.back(), "surface_destroy");
}

}  // namespace
