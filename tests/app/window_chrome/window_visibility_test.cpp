// Awaited hides and hide_main_window, the windows shown again after a capture,
// and the auxiliary window registry, on the headless shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "app/ipc/harness.h"
#include "app/window_chrome/window_chrome.h"
#include "platform/auxiliary_windows/registry.h"
#include "platform/window_visibility/hidden_windows.h"
#include "platform/window_visibility/window_visibility.h"
#include "shell/window.h"

namespace {

using ipc_test::error_of;
using ipc_test::json_of;
namespace visibility = platform::window_visibility;
namespace auxiliary = platform::auxiliary_windows;
namespace window_chrome = app::window_chrome;

long count_of(const std::vector<std::string>& operations, const std::string& name) {
  return std::ranges::count(operations, name);
}

// The state is read straight after the call with no waiting in between, so the command may answer
// only when the window is really hidden.
TEST(HideMainWindow, OnlyMainHidesItselfAndIsHiddenWhenTheAnswerComes) {
  ipc_test::Harness h;
  // The tray that can bring main back.
  shell::TrayIconOptions tray;
  tray.id = "main-tray";
  ASSERT_TRUE(h.app().add_tray_icon(tray));
  h.app().create_window("other");
  EXPECT_EQ(json_of(h.call("main", "hide_main_window", payload::Json::object()).response), "null");
  auto main = *h.app().window_state("main");
  EXPECT_FALSE(main.visible);
  // visible is the shell's own view, native_mapped that of the platform window. Both must have
  // changed by the time of the answer.
  EXPECT_FALSE(main.native_mapped);
  EXPECT_EQ(error_of(h.call("other", "hide_main_window", payload::Json::object()).response), "window:main-only");
  EXPECT_TRUE(h.app().window_state("other")->visible);
  // "other" is refused before any hide is tried on it; being hidden and shown again would leave a
  // trace here.
  EXPECT_EQ(count_of(h.app().window_state("other")->operations, "hide"), 0);
}

TEST(HideWindowAndWait, EveryFailureHasTheOneText) {
  auto app = shell::HeadlessApp::create();
  auto stays = app->create_window("stays");
  shell::HeadlessFaults faults;
  // The platform window stays mapped in spite of the hide request. The awaited hide must notice
  // this and fail instead of reporting success.
  faults.native_hide_ignored = true;
  app->set_faults("stays", faults);
  EXPECT_EQ(visibility::hide_window_and_wait(*window_chrome::visibility_window(stays)).error(), "window:hide-failed");
  EXPECT_EQ(visibility::hide_screenshot_window_and_wait(*window_chrome::visibility_window(stays)).error(),
            "screenshot:window-hide-failed");

  auto closed = app->create_window("closed");
  // The handle is kept after the destroy, so the hides work on a window that is gone. The error
  // text is the same as for a window that refuses to hide.
  ASSERT_TRUE(closed->destroy());
  EXPECT_EQ(visibility::hide_window_and_wait(*window_chrome::visibility_window(closed)).error(), "window:hide-failed");
  EXPECT_EQ(visibility::hide_screenshot_window_and_wait(*window_chrome::visibility_window(closed)).error(),
            "screenshot:window-hide-failed");

  auto fine = app->create_window("fine");
  EXPECT_TRUE(visibility::hide_screenshot_window_and_wait(*window_chrome::visibility_window(fine)));
  // The main thread drops the task: no answer is a failure too.
  auto late = app->create_window("late");
  app->stop_main_loop();
  // The window was made while the loop still ran, so the failure comes from the dropped task and
  // not from a missing window.
  EXPECT_EQ(visibility::hide_window_and_wait(*window_chrome::visibility_window(late)).error(), "window:hide-failed");
}

// All three windows start out hidden, as they are during a capture. The tests fill a list, let it
// be destroyed and look at which windows came back and how.
class HiddenWindows : public ::testing::Test {
 protected:
  HiddenWindows() {
    for (const char* label : {"main", "second", "screenshot-history"}) {
      auto w = app_->create_window(label);
      base::ignore_result(w->hide(), "the test checks the window");
    }
  }
  ~HiddenWindows() override { app_->stop_main_loop(); }
  visibility::HiddenWindowList list() {
    // The question about the history is asked through this callback and reads the current value,
    // so a test can switch it. It captures the fixture, which must outlive the list.
    return visibility::HiddenWindowList(window_chrome::window_lookup(app_), [this] { return history_.load(); });
  }
  shell::HeadlessWindowState state(const std::string& label) { return *app_->window_state(label); }

  std::shared_ptr<shell::HeadlessApp> app_ = shell::HeadlessApp::create();
  // Atomic because a list may be destroyed on another thread, as one test does, and may ask from
  // there.
  std::atomic<bool> history_{false};
};

TEST_F(HiddenWindows, ADiscardedListShowsEachWindowAgainWithoutFocus) {
  {
    // The list lives only in the inner block. Its end stands for a capture that was given up, and
    // nothing else asks for the windows to be shown.
    auto hidden = list();
    hidden.push({"main", false});
    // The flag true brings the window back minimised, through an operation of its own, so it never
    // appears at full size first.
    hidden.push({"second", true});
    hidden.push({"screenshot-history", false});  // history is off
    // No window has this label. The entry is passed over and does not keep the others from being
    // shown.
    hidden.push({"gone", false});
  }
  EXPECT_TRUE(state("main").visible);
  EXPECT_FALSE(state("main").minimized);
  EXPECT_FALSE(state("main").focused);
  EXPECT_EQ(count_of(state("main").operations, "show_without_focus"), 1);
  EXPECT_TRUE(state("second").minimized);
  EXPECT_FALSE(state("second").focused);
  EXPECT_EQ(count_of(state("second").operations, "show_minimized_without_focus"), 1);
  EXPECT_FALSE(state("screenshot-history").visible);
}

TEST_F(HiddenWindows, HistoryIsShownWhenOnAndAnEmptiedListShowsNothing) {
  history_ = true;
  {
    auto hidden = list();
    hidden.push({"screenshot-history", false});
  }
  EXPECT_TRUE(state("screenshot-history").visible);
  {
    auto hidden = list();
    hidden.push({"main", false});
    // take() moves the entries out and leaves the list empty, so its destruction finds nothing to
    // show and main stays hidden. That is how a caller takes over the restore.
    auto taken = hidden.take();
    EXPECT_EQ(taken.size(), 1u);
  }
  EXPECT_FALSE(state("main").visible);
}

TEST_F(HiddenWindows, DiscardedOnARuntimeThreadTheShowsRunOnTheMainThread) {
  // The shared optional lets the task hold the list and destroy it with reset() on the runtime
  // thread, at a known moment.
  auto hidden = std::make_shared<std::optional<visibility::HiddenWindowList>>(list());
  (*hidden)->push({"main", false});
  auto done = base::Runtime::global().spawn_blocking([hidden] { hidden->reset(); });
  ASSERT_TRUE(done.join());
  // Checked right after the join, so the destruction must wait until the main thread has shown the
  // window.
  EXPECT_TRUE(state("main").visible);
}

TEST(AuxiliaryWindows, ASecondRegistrationReplacesTheFirstAndSuspendKeepsItsToken) {
  ipc_test::Harness h;
  std::vector<std::string> calls;
  // Builds an entry from labels, a suspend function that returns a token and a resume function
  // that receives one. Both write to calls, so the order and the token can be checked afterwards.
  auto entry = [&calls](std::string name, std::uint64_t token) {
    return auxiliary::Entry{
        {name + "-bar"},
        [&calls, name, token] {
          calls.push_back("suspend " + name);
          return token;
        },
        [&calls, name](std::uint64_t t) { calls.push_back("resume " + name + " " + std::to_string(t)); }};
  };
  auto* registry = h.app().states().get<auxiliary::Registry>();
  ASSERT_TRUE(registry);
  auxiliary::register_auxiliary_window(registry, "file-search", entry("first", 1));
  // The same key as before, so this entry takes the place of the first. One copy is left, carrying
  // the label "second-bar".
  auxiliary::register_auxiliary_window(registry, "file-search", entry("second", 7));
  auto copies = h.app().states().get<auxiliary::Registry>()->copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].first, "file-search");
  EXPECT_EQ(copies[0].second.labels, std::vector<std::string>{"second-bar"});

  auto suspended = auxiliary::suspend_auxiliary_windows(registry);
  ASSERT_EQ(suspended.size(), 1u);
  suspended[0].resume();
  // Suspending gave token 7, and resume() hands back exactly that one. The replaced entry with
  // token 1 is not called at all.
  EXPECT_EQ(calls, (std::vector<std::string>{"suspend second", "resume second 7"}));
}

}  // namespace
