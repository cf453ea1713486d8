// The search windows made through the shell: the three labels with their
// pages, created unmapped with the set's fixed settings, once.
#include "app/ipc/bodies/file_search_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/ipc/bodies/file_search.h"
#include "app/lifecycle/events.h"
#include "app/services/services.h"
#include "native_runtime/file_search/service_state.h"
#include "shell/headless/headless_app.h"
#include "shell/main_thread.h"
#include "shell/window.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace {

namespace fsearch = native_runtime::file_search;

// A headless application in a temporary folder with its search-window host.
struct HeadlessWindows {
  // Members are initialised in declaration order, so the folder exists before the application is
  // given a data directory below it, and the application exists before the host is made from it.
  explicit HeadlessWindows(const char* name) : home(name) {
    shell::HeadlessOptions options;
    options.app_data_dir = home.path() / "data";
    app = shell::HeadlessApp::create(options);
    host = app::ipc::bodies::make_search_window_host(*app);
  }
  // The result has two layers: the outer one tells whether the main thread ran the call, the inner
  // one whether the windows were made. Callers therefore test `made && *made`.
  auto create() { return shell::run_on_main_thread(*app, [this] { return fsearch::create_search_windows(*host); }); }

  // Destruction runs in reverse: first the host, then the application, and last the folder they
  // were working in.
  test_support::TempDir home;
  std::shared_ptr<shell::HeadlessApp> app;
  std::unique_ptr<fsearch::SearchWindowHost> host;
};

TEST(FileSearchWindows, TheSetIsCreatedUnmappedWithItsSettings) {
  HeadlessWindows set("search-windows");
  auto& app = set.app;
  auto made = set.create();
  // The message is taken from the layer that failed: the inner error when the main thread
  // answered, the outer one when it did not.
  ASSERT_TRUE(made && *made) << (made ? made->error() : made.error());
  for (const auto label : {fsearch::kBarLabel, fsearch::kResultsLabel, fsearch::kMenuLabel}) {
    auto state = app->window_state(std::string(label));
    ASSERT_TRUE(state) << label;
    EXPECT_FALSE(state->visible) << label;
    EXPECT_FALSE(state->native_mapped) << label;
    EXPECT_FALSE(state->decorated) << label;
    // Equal minimum, maximum and current sizes leave a user no room to resize the window.
    EXPECT_EQ(state->min_size, state->max_size) << label;
    EXPECT_EQ(state->min_size, state->size) << label;
    EXPECT_TRUE(state->always_on_top) << label;
    EXPECT_FALSE(state->shadow) << label;
    EXPECT_EQ(state->title, "PlovArix File Search") << label;
  }
  EXPECT_EQ(app->window_state(std::string(fsearch::kMenuLabel))->size, (shell::LogicalSize{300, 162}));
  // The headless application starts without windows of its own, so the count is exactly the set,
  // and a second create must leave it at three.
  EXPECT_EQ(app->windows().size(), 3u);
  // Again: nothing new.
  auto again = set.create();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(app->windows().size(), 3u);
}

TEST(FileSearchWindows, ShowMapsWithOrWithoutTheFocus) {
  HeadlessWindows set("search-windows-show");
  auto& app = set.app;
  auto& host = set.host;
  ASSERT_TRUE(set.create());
  const std::string bar(fsearch::kBarLabel);
  const std::string results(fsearch::kResultsLabel);
  // The results window is shown first and without focus; the bar follows with focus. Between them
  // they cover both values of the last argument, and visibility is the same for both.
  auto quiet = shell::run_on_main_thread(*app, [&] { return fsearch::show_search_window(*host, results, false); });
  ASSERT_TRUE(quiet && *quiet);
  EXPECT_TRUE(app->window_state(results)->visible);
  EXPECT_FALSE(app->window_state(results)->focused);
  auto active = shell::run_on_main_thread(*app, [&] { return fsearch::show_search_window(*host, bar, true); });
  ASSERT_TRUE(active && *active);
  EXPECT_TRUE(app->window_state(bar)->visible);
  EXPECT_TRUE(app->window_state(bar)->focused);
  auto missing = shell::run_on_main_thread(*app, [&] { return fsearch::show_search_window(*host, "nowhere", true); });
  // An unknown label does not disturb the trip to the main thread, so the outer result succeeds
  // and the error sits in the inner one.
  ASSERT_TRUE(missing);
  ASSERT_FALSE(*missing);
  EXPECT_EQ(missing->error(), "file-search:window");

  auto hidden = shell::run_on_main_thread(*app, [&] { return fsearch::hide_search_window(*host, bar); });
  ASSERT_TRUE(hidden && *hidden) << (hidden ? hidden->error() : hidden.error());
  EXPECT_FALSE(app->window_state(bar)->visible);
  // Hiding has to undo the mapping as well as the visible flag, which brings the window back to
  // the state it was created in.
  EXPECT_FALSE(app->window_state(bar)->native_mapped);
  auto gone = shell::run_on_main_thread(*app, [&] { return fsearch::hide_search_window(*host, "nowhere"); });
  ASSERT_TRUE(gone);
  ASSERT_FALSE(*gone);
  EXPECT_EQ(gone->error(), "file-search:window");
}

TEST(FileSearchWindows, WithdrawHidesTheSetAndMarksItHidden) {
  HeadlessWindows set("search-windows-withdraw");
  auto& app = set.app;
  auto& host = set.host;
  ASSERT_TRUE(set.create());
  const std::string bar(fsearch::kBarLabel);
  ASSERT_TRUE(shell::run_on_main_thread(*app, [&] { return fsearch::show_search_window(*host, bar, true); }));
  // This state is separate from the application and handed to the withdraw call directly. Its
  // fields are read without a lock because each main-thread call has finished before the test goes
  // on.
  fsearch::FileSearchState state;
  state.inner.expanded = true;
  // A token and the expanded flag are set beforehand so that their reset can be told from a
  // default value.
  state.inner.menu_token = 3;
  ASSERT_TRUE(shell::run_on_main_thread(*app, [&] { fsearch::withdraw_search_windows(state, *host); }));
  EXPECT_FALSE(app->window_state(bar)->visible);
  EXPECT_TRUE(state.inner.hidden);
  EXPECT_FALSE(state.inner.expanded);
  EXPECT_FALSE(state.inner.menu_token);
  // The generation is 1 after the first withdraw and still 1 after the second, so a withdraw while
  // stopping does not count.
  EXPECT_EQ(state.generation, 1u);
  // Stopping: nothing changes.
  state.stopping = true;
  // The flag is put back by hand; otherwise it would still be true from the first withdraw and
  // could not show whether the second one did anything.
  state.inner.hidden = false;
  ASSERT_TRUE(shell::run_on_main_thread(*app, [&] { fsearch::withdraw_search_windows(state, *host); }));
  EXPECT_FALSE(state.inner.hidden);
  EXPECT_EQ(state.generation, 1u);
}

TEST(FileSearchWindows, OptionsCarryTheFixedSettings) {
  // The page and the data folder must pass through unchanged. Visibility, focus, transparency, the
  // taskbar and pager flags and devtools have no counterpart in the input, so the function itself
  // has to supply them.
  const auto out = app::ipc::bodies::search_window_options(
      {"file-search-bar", "file-search.html?role=bar", 148, 48, "/data/file-search-webview"});
  EXPECT_EQ(out.url, "file-search.html?role=bar");
  EXPECT_FALSE(out.visible);
  EXPECT_FALSE(out.focus);
  EXPECT_TRUE(out.transparent);
  EXPECT_TRUE(out.skip_taskbar);
  EXPECT_TRUE(out.skip_pager);
  EXPECT_FALSE(out.devtools);
  EXPECT_EQ(out.data_folder, "/data/file-search-webview");
}

// Unlike the other tests this one wires up the managed state and the installed services, because
// the window events go through the application's lifecycle handler.
TEST(FileSearchWindows, CloseRequestsAreRefusedAndDestroyedWindowsLeaveReady) {
  test_support::TempDir data("search-window-events");
  shell::HeadlessOptions options;
  options.app_data_dir = data.path();
  auto app = shell::HeadlessApp::create(options);
  app->states().manage(app::ipc::bodies::make_file_search_state(app->env()), "FileSearchState");
  auto services = std::make_shared<app::services::DesktopServices>(app::services::stand_in_services());
  app::ipc::bodies::install_file_search_services(*services);
  app::services::install_services(*app, services);
  // With this handler set, the close requests and the destroyed event below take the path of the
  // lifecycle code, not a substitute written for the test.
  app->set_window_event_handler(app::lifecycle::handle_window_event);
  auto* state = app::ipc::bodies::file_search_state_of(*app);
  auto host = app::ipc::bodies::make_search_window_host(*app);
  ASSERT_TRUE(shell::run_on_main_thread(*app, [&] { return fsearch::create_search_windows(*host); }));
  {
    // From here on the main loop may touch the same state, so the test takes the mutex for each
    // access to the inner part. The block ends the lock before the next main-thread call, which
    // could otherwise wait for it.
    std::lock_guard lock(state->inner_mutex);
    state->inner.settings.enabled = true;
    // The bar and the menu are entered as ready by hand, so the destroyed event has an entry to
    // remove and another that must stay.
    state->inner.ready_windows = {std::string(fsearch::kBarLabel), std::string(fsearch::kMenuLabel)};
  }
  // The bar must be visible before its close is requested, or the wait for it to disappear would
  // prove nothing.
  ASSERT_TRUE(shell::run_on_main_thread(
      *app, [&] { return fsearch::show_search_window(*host, std::string(fsearch::kBarLabel), false); }));
  // The menu's request goes first. The order matters for the later check, which relies on both
  // closes being queued ahead of one further task.
  app->request_close(std::string(fsearch::kMenuLabel));
  app->request_close(std::string(fsearch::kBarLabel));
  // The bar's close hides the set and marks it hidden; nothing is closed.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        // The close is handled on the main loop, so the outcome is polled. The window is asked
        // about before the mutex is taken, and the lock then covers just the read of the flag.
        if (app->window_state(std::string(fsearch::kBarLabel))->visible) return false;
        std::lock_guard l(state->inner_mutex);
        return state->inner.hidden;
      },
      std::chrono::seconds(2)));
  EXPECT_EQ(app->windows().size(), 3u);
  // The menu's own close, queued on the main loop before the bar's, has been
  // handled too once a task queued after both has run.
  ASSERT_TRUE(shell::run_on_main_thread(*app, [] {}));
  EXPECT_EQ(app->windows().size(), 3u);
  // The ready set is read straight afterwards without polling, so the handler has to be finished
  // when this call returns. With the bar and the menu entered before, only the bar may be left.
  app->report_window_event(std::string(fsearch::kMenuLabel), shell::WindowEvent{shell::WindowEventKind::Destroyed});
  std::lock_guard lock(state->inner_mutex);
  EXPECT_EQ(state->inner.ready_windows, (std::set<std::string>{std::string(fsearch::kBarLabel)}));
}

}  // namespace
