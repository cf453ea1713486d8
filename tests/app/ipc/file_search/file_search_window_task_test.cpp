// Window work handed to the main thread of a headless application.
#include "native_runtime/file_search/windows/window_task.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "app/ipc/bodies/file_search.h"
#include "shell/headless/headless_app.h"
#include "support/temp_home.h"

namespace {

namespace fsearch = native_runtime::file_search;

// The state has to be managed before file_search_state_of looks it up, and here the lookup must
// find it.
TEST(FileSearchWindowTask, RunsOnTheMainThreadAndAnswers) {
  test_support::TempDir data("window-task");
  shell::HeadlessOptions options;
  options.app_data_dir = data.path();
  auto app = shell::HeadlessApp::create(options);
  app->states().manage(app::ipc::bodies::make_file_search_state(app->env()), "FileSearchState");
  auto* state = app::ipc::bodies::file_search_state_of(*app);
  ASSERT_NE(state, nullptr);
  // The call comes from a second thread while the test thread blocks in get(), so a true answer
  // shows that the callable was carried over to the main thread.
  auto answer = std::async(std::launch::async, [&] {
    return fsearch::run_window_task<bool>(*state, [&]() -> base::Result<bool> { return app->is_main_thread(); });
  }).get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(*answer);
  // A failure of the callable itself travels back the same way, with its own text and not the
  // window error.
  auto failed = std::async(std::launch::async, [&] {
    return fsearch::run_window_task<int>(*state, []() -> base::Result<int> { return base::fail("own error"); });
  }).get();
  EXPECT_EQ(failed.error(), "own error");
}

// The callable would give 1, so the error shows that its value does not come back when the state
// has no application behind it.
TEST(FileSearchWindowTask, NoHostIsAWindowError) {
  fsearch::FileSearchState bare;
  auto answer = fsearch::run_window_task<int>(bare, []() -> base::Result<int> { return 1; });
  EXPECT_EQ(answer.error(), "file-search:window");
}

}  // namespace
