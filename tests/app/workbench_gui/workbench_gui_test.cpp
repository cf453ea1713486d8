// Folder automation and the launcher in the running program: a rule stored
// before the start copies a file that arrives, the page hears its tasks, the
// launcher's key brings the minimised main window back with the launcher
// shown, and SIGTERM ends the program at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "os/process.h"
#include "payload/json.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/gui_suite.h"

namespace {

using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;
using test_support::eventually;

// The display is started once for the whole suite and shared by its tests. It runs a window
// manager because the test minimises a window and then asks which window has the focus.
class WorkbenchGui : public test_support::GuiSuite {
 protected:
  static void SetUpTestSuite() { start_display({.display = {.window_manager = true}}); }
  static void TearDownTestSuite() { stop_display(); }

  // Answers the events heard so far. A reply that is empty or no array becomes an empty list, so a
  // caller that polls counts zero and tries again.
  Json recorded() {
    const Json results = probe("main", Json::array({Json{{"events", "read"}}}));
    return results.is_array() && !results.empty() ? results[0].value("value", Json::array()) : Json::array();
  }
  std::size_t count_of(const Json& events, std::string_view name) {
    std::size_t n = 0;
    for (const auto& e : events) n += e["event"] == name;
    return n;
  }
  Json launcher(std::string_view action) {
    return call("main", "launcher_settings", {{"request", {{"action", action}}}})["value"];
  }
};

TEST_F(WorkbenchGui, ARuleCopiesTheLauncherKeyOpensAndTheProgramEndsAtOnce) {
  const fs::path app_data = home_.data_home() / "com.plovarix.desktop";
  // The output path is compared as text further down, so links are resolved first. canonical
  // throws if the documents folder does not exist yet.
  const fs::path input = fs::canonical(home_.documents()) / "watched";
  const fs::path output = fs::canonical(home_.documents()) / "archive";
  fs::create_directories(app_data);
  fs::create_directories(input);
  fs::create_directories(output);
  // The paths go into the JSON text without escaping, so they must hold no quote or backslash.
  test_support::write_text(app_data / "folder-rules.json",
                           R"([{"id":"r1","name":"Archive","input":")" + input.string() + R"(","output":")" +
                               output.string() +
                               R"(","action":"archive-copy","format":"PNG","quality":"low","enabled":true}])");
  start_program();
  // Recording starts before the file is written, otherwise the first task event could pass
  // unheard.
  const Json ready = probe("main", Json::array({Json{{"record", {"plovarix-folder-task", "plovarix-folder-state",
                                                                  "plovarix-launcher-open"}}}}));
  ASSERT_EQ(ready, Json::array({Json{{"ok", true}}})) << ready;

  test_support::write_text(input / "note.txt", "hello");
  // The copy lands in a subfolder named after the extension: watched/note.txt becomes
  // archive/txt/note.txt.
  ASSERT_TRUE(eventually([&] { return fs::exists(output / "txt" / "note.txt"); }, 30s));
  // Waiting for the state event first lets the checks below work on one snapshot that already
  // holds both task events. The entry at index 1 must be the one that reports success.
  ASSERT_TRUE(eventually([&] { return count_of(recorded(), "plovarix-folder-state") == 1; }, 20s));
  const Json events = recorded();
  EXPECT_EQ(count_of(events, "plovarix-folder-task"), 2u) << events;
  EXPECT_EQ(events[1]["payload"]["state"], "succeeded") << events;
  EXPECT_EQ(events[1]["payload"]["output"], (output / "txt" / "note.txt").string());
  os::SpawnOptions sqlite;
  sqlite.program = "/usr/bin/sqlite3";
  sqlite.args = {(app_data / "workbench.sqlite").string(), "select state from folder_seen"};
  // A separate sqlite3 process reads the database while the program still runs. The exact output
  // below also proves that the table holds a single row.
  auto selected = os::run_with_deadline(std::move(sqlite), 20s);
  ASSERT_TRUE(selected && selected->status && selected->status->success());
  EXPECT_EQ(selected->stdout_bytes, "succeeded\n");

  // No launcher.json: the default key is held; pressed, it brings main back.
  Json status = launcher("status");
  // The whole object is compared, so an added or missing key fails too.
  EXPECT_EQ(status, (Json{{"error", nullptr}, {"pending", false}, {"registered", "Ctrl+Alt+Shift+F6"},
                          {"shortcut", "Ctrl+Alt+Shift+F6"}}));
  run("xdotool", {"windowminimize", std::to_string(main_)});
  // A window that can no longer be queried counts as minimised, just like one that is not
  // viewable.
  ASSERT_TRUE(eventually([&] { return !x11_->info(main_) || !x11_->info(main_)->viewable; }, 10s));
  run("xdotool", {"key", "ctrl+alt+shift+F6"});
  ASSERT_TRUE(eventually([&] { return count_of(recorded(), "plovarix-launcher-open") == 1; }, 20s));
  ASSERT_TRUE(eventually([&] { return run("xdotool", {"getwindowfocus", "getwindowname"}).find(kMainTitle) != std::string::npos; }, 10s));
  // The page shows its launcher and answers "ack", which ends the press.
  EXPECT_TRUE(eventually([&] { return dom("main", "[data-probe=launcher]").is_object(); }, 10s));
  EXPECT_TRUE(eventually([&] { return launcher("status")["pending"] == false; }, 10s));
  // Counted again after the press has ended, so a second delivery of the same key press would show
  // here.
  EXPECT_EQ(count_of(recorded(), "plovarix-launcher-open"), 1u);

  // The clock starts before the call, so the measured time covers the whole ending and not only
  // the wait.
  const auto start = std::chrono::steady_clock::now();
  auto finished = finish_program(5s);
  ASSERT_TRUE(finished);
  EXPECT_FALSE(finished->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
