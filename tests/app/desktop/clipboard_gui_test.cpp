// Clipboard history in the running program: the tray's recording item
// starts recording, a copy in another program lands in the history, the
// exit keeps the recording state and the next launch resumes it.
#include <gtest/gtest.h>

#include <thread>

#include "os/process.h"
#include "support/display.h"
#include "support/eventually.h"
#include "support/gui_process.h"
#include "support/file_text.h"
#include "support/xclip.h"
#include "tray_watcher.h"

namespace {

using namespace std::chrono_literals;

const std::filesystem::path kProgram = std::filesystem::path(PLOVARIX_BINARY_DIR) / "plovarix-desktop";
constexpr char kRecording[] = "剪贴板历史：正在记录";
constexpr char kNotRecording[] = "剪贴板历史：未开启记录";

class ClipboardInTheProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = test_support::TestDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
    watch_tray();
  }
  // A watcher keeps the first item that registers: one per launch.
  void watch_tray() {
    watcher_.reset();
    auto watcher = test_support::TrayWatcher::start(display_->bus_address());
    ASSERT_TRUE(watcher) << watcher.error();
    watcher_ = std::move(*watcher);
  }
  std::string log() const {
    return test_support::read_text(home_.state_home() / "com.plovarix.desktop/logs/plovarix-desktop.log");
  }

  test_support::Environment env() const {
    auto out = display_->environment();
    for (auto& v : home_.environment()) out.push_back(v);
    return out;
  }
  std::filesystem::path history() const { return home_.state_home() / "com.plovarix.desktop" / "clipboard-history"; }

  // The label of the tray's recording item, once it reads `wanted`.
  bool item_reads(const test_support::TrayWatcher::Item& item, const std::string& wanted) {
    return test_support::eventually(
        [&] {
          auto menu = watcher_->menu(item);
          return menu && menu->size() == 5 && (*menu)[1].label == wanted;
        },
        10s);
  }
  std::string events_stored() {
    os::SpawnOptions options;
    options.program = "sqlite3";
    options.args = {(history() / "history.sqlite").string(), "SELECT kind, captured_at > 0 FROM events"};
    auto ran = os::run_with_deadline(options, 20s);
    return ran ? ran->stdout_bytes : "";
  }
  // The tray's quit asks main's page first; a quit chosen before the page
  // has loaded is lost, so it is chosen again until the program goes.
  void quit(test_support::Running& app, const test_support::TrayWatcher::Item& item) {
    auto menu = watcher_->menu(item);
    ASSERT_TRUE(menu) << menu.error();
    for (int attempt = 0; attempt < 10 && app.alive(); ++attempt) {
      ASSERT_TRUE(watcher_->click(item, menu->back().id));
      test_support::eventually([&] { return !app.alive(); }, 3s);
    }
    auto finished = app.finish(30s);
    EXPECT_FALSE(finished.timed_out) << log();
    ASSERT_TRUE(finished.status);
    EXPECT_EQ(finished.status->code, 0) << finished.errors;
    EXPECT_EQ(finished.glib_complaints(), std::vector<std::string>{}) << finished.errors;
  }

  std::unique_ptr<test_support::TestDisplay> display_;
  std::unique_ptr<test_support::TrayWatcher> watcher_;
  test_support::TempHome home_;
};

TEST_F(ClipboardInTheProgram, TheTrayStartsRecordingAndTheNextLaunchResumes) {
  {
    auto app = test_support::Running::start(kProgram, {}, env());
    ASSERT_TRUE(app) << app.error();
    auto item = watcher_->wait_registered(30s);
    ASSERT_TRUE(item) << "the tray never registered";
    ASSERT_TRUE(item_reads(*item, kNotRecording));
    ASSERT_TRUE(test_support::xclip_copy(display_->display(), "before recording"));

    auto menu = watcher_->menu(*item);
    ASSERT_TRUE(menu) << menu.error();
    ASSERT_TRUE(watcher_->click(*item, (*menu)[1].id));
    ASSERT_TRUE(item_reads(*item, kRecording));

    ASSERT_TRUE(test_support::xclip_copy(display_->display(), "Grüße\nzwei"));
    test_support::eventually([&] { return !events_stored().empty(); }, 5s);
    EXPECT_EQ(events_stored(), "text|1\n");
    quit(*app, *item);
  }
  EXPECT_EQ(test_support::read_text(history() / "resume.json"), "true");

  watch_tray();
  auto again = test_support::Running::start(kProgram, {}, env());
  ASSERT_TRUE(again) << again.error();
  auto item = watcher_->wait_registered(30s);
  ASSERT_TRUE(item);
  EXPECT_TRUE(item_reads(*item, kRecording)) << log();
  quit(*again, *item);
}

}  // namespace
