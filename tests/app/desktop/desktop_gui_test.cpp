// The program on a display of its own, looked at from the outside: the main
// window, a second start, a close request, and (through the desktop driver)
// the page's road to the dispatcher and the tray's quit handshake. Writes a
// screenshot of the main window to <build>/artifacts/main-window.png.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "payload/read.h"
#include "support/display.h"
#include "support/file_text.h"
#include "support/eventually.h"
#include "support/gui_process.h"
#include "session_manager.h"
#include "support/x11_probe.h"
#include "tray_watcher.h"

namespace {

using namespace std::chrono_literals;
using payload::Json;

const std::filesystem::path kProgram = std::filesystem::path(PLOVARIX_BINARY_DIR) / "plovarix-desktop";
const std::filesystem::path kDriver =
    std::filesystem::path(PLOVARIX_BINARY_DIR) / "tests/app/desktop/desktop-driver";
constexpr char kTitle[] = "PlovArix Desktop";

class DesktopGui : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = test_support::TestDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
    auto probe = test_support::X11Probe::open(display_->display());
    ASSERT_TRUE(probe) << probe.error();
    probe_.emplace(std::move(*probe));
  }

  test_support::Environment env() const {
    auto out = display_->environment();
    for (auto& v : home_.environment()) out.push_back(v);
    return out;
  }
  std::filesystem::path log_folder() const { return home_.state_home() / "com.plovarix.desktop/logs"; }
  std::string log_text() const { return test_support::read_text(log_folder() / "plovarix-desktop.log"); }

  std::unique_ptr<test_support::TestDisplay> display_;
  test_support::TempHome home_;
  std::optional<test_support::X11Probe> probe_;
};

TEST_F(DesktopGui, MainWindowIsOneUndecoratedFittedWindowWithItsPage) {
  auto app = test_support::Running::start(kProgram, {}, env());
  ASSERT_TRUE(app) << app.error();
  auto main = probe_->wait_for_window(kTitle, true, 20000);
  ASSERT_TRUE(main) << "no viewable window titled " << kTitle;
  EXPECT_EQ(probe_->windows_titled(kTitle).size(), 1u);
  EXPECT_EQ(probe_->decorated(*main), false);
  // 1920x1040 work area at scale 1: 1400x887, centred (the window maps at its
  // configured size and is fitted right after).
  auto info = probe_->info(*main);
  test_support::eventually(
      [&] {
        info = probe_->info(*main);
        return !info || (info->width == 1400 && info->x == 260);
      },
      5s);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 1400);
  EXPECT_EQ(info->height, 887);
  EXPECT_EQ(info->x, 260);
  EXPECT_EQ(info->y, 76);
  // The page paints: wait for more than a flat background, then keep a picture.
  test_support::eventually([&] { return probe_->distinct_colours(*main) >= 8; }, 10s);
  EXPECT_GE(probe_->distinct_colours(*main), 8u);
  const auto shot = std::filesystem::path(PLOVARIX_BINARY_DIR) / "artifacts/main-window.png";
  EXPECT_TRUE(probe_->save_png(*main, shot));
  EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

// Other work areas (the whole screen without a window manager) at scale 1.
TEST(DesktopGuiFit, MainIsFittedToTheWorkArea) {
  struct Case {
    int width, height;
    int fitted_width, fitted_height;
  };
  for (const Case c : {Case{1366, 728, 1121, 612}, Case{800, 600, 720, 500}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    test_support::DisplayOptions options;
    options.width = c.width;
    options.height = c.height;
    auto display = test_support::TestDisplay::start(options);
    ASSERT_TRUE(display) << display.error();
    auto probe = test_support::X11Probe::open((*display)->display());
    ASSERT_TRUE(probe) << probe.error();
    test_support::TempHome home;
    auto env = (*display)->environment();
    for (auto& v : home.environment()) env.push_back(v);
    auto app = test_support::Running::start(kProgram, {}, env);
    ASSERT_TRUE(app) << app.error();
    auto main = probe->wait_for_window(kTitle, true, 30000);
    ASSERT_TRUE(main);
    auto info = probe->info(*main);
    test_support::eventually(
        [&] {
          info = probe->info(*main);
          return !info || (info->width == c.fitted_width && info->height == c.fitted_height);
        },
        5s);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, c.fitted_width);
    EXPECT_EQ(info->height, c.fitted_height);
    // Centred (a half pixel may go either way).
    EXPECT_NEAR(info->x, (c.width - c.fitted_width) / 2.0, 1.0);
    EXPECT_NEAR(info->y, (c.height - c.fitted_height) / 2.0, 1.0);
  }
}

TEST_F(DesktopGui, ASecondStartShowsTheFirstUnlessItIsAnAutostart) {
  auto first = test_support::Running::start(kProgram, {"--autostart"}, env());
  ASSERT_TRUE(first) << first.error();
  // Created hidden under --autostart.
  std::optional<std::uint64_t> main;
  // A cold WebKit start on a small machine can take many seconds.
  test_support::eventually(
      [&] {
        auto found = probe_->windows_titled(kTitle);
        if (!found.empty()) main = found.front();
        return main.has_value();
      },
      30s);
  ASSERT_TRUE(main);
  // A hidden start has no signal of its own: give a wrong map its moment.
  std::this_thread::sleep_for(500ms);
  const auto at_start = probe_->info(*main);
  ASSERT_TRUE(at_start) << "the first instance's main window has gone";
  EXPECT_FALSE(at_start->viewable);

  auto quiet = test_support::run_program(kProgram, {"--autostart"}, env(), 20s);
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_EQ(quiet->status->code, 0) << quiet->errors;
  // The hand-over leaves the session bus cleanly.
  EXPECT_EQ(quiet->glib_complaints(), std::vector<std::string>{});
  // The first instance acts on the hand-over on its own time and says nothing.
  std::this_thread::sleep_for(700ms);
  const auto after_autostart = probe_->info(*main);
  ASSERT_TRUE(after_autostart) << "the first instance's main window has gone";
  EXPECT_FALSE(after_autostart->viewable) << "an autostart launch changed the first instance";

  const auto started = std::chrono::steady_clock::now();
  auto second = test_support::run_program(kProgram, {}, env(), 20s);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->status->code, 0) << second->errors;
  EXPECT_EQ(second->glib_complaints(), std::vector<std::string>{});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_TRUE(probe_->wait_viewable(*main, true, 15000));
  EXPECT_TRUE(test_support::eventually([&] { return probe_->focused_top_level() == *main; }, 3s));
  EXPECT_TRUE(first->alive());
}

TEST_F(DesktopGui, ACloseRequestHidesMainAndTheProgramStays) {
  // A notification area shows the tray, which can bring main back.
  auto watcher = test_support::TrayWatcher::start(display_->bus_address());
  ASSERT_TRUE(watcher) << watcher.error();
  auto app = test_support::Running::start(kProgram, {}, env());
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE((*watcher)->wait_registered(30s)) << "the tray never registered";
  auto main = probe_->wait_for_window(kTitle, true, 20000);
  ASSERT_TRUE(main);
  probe_->request_close(*main);
  EXPECT_TRUE(probe_->wait_viewable(*main, false, 5000));
  // A wrong exit after the close would come on the program's own time.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(app->alive());
  EXPECT_EQ(probe_->windows_titled(kTitle).size(), 1u);  // hidden, not destroyed
  // Still answering: a second start brings it back.
  auto second = test_support::run_program(kProgram, {}, env(), 20s);
  ASSERT_TRUE(second);
  EXPECT_TRUE(probe_->wait_viewable(*main, true, 5000));
}

// The program's own tray, seen by a panel on the bus: its menu, a close of
// main that leaves it in place, and its show and quit items.
TEST_F(DesktopGui, TheTrayOutlivesACloseOfMainAndShowsAndQuits) {
  auto watcher = test_support::TrayWatcher::start(display_->bus_address());
  ASSERT_TRUE(watcher) << watcher.error();
  auto app = test_support::Running::start(kProgram, {}, env());
  ASSERT_TRUE(app) << app.error();
  auto item = (*watcher)->wait_registered(30s);
  ASSERT_TRUE(item) << "the tray never registered";
  auto main = probe_->wait_for_window(kTitle, true, 30000);
  ASSERT_TRUE(main);

  auto menu = (*watcher)->menu(*item);
  ASSERT_TRUE(menu) << menu.error();
  std::vector<std::string> labels, toggles;
  for (const auto& entry : *menu) {
    labels.push_back(entry.label);
    toggles.push_back(entry.toggle_type);
  }
  // No "install_lang.txt" beside the program: Chinese.
  EXPECT_EQ(labels,
            (std::vector<std::string>{"显示主程序", "剪贴板历史：未开启记录", "登录时启动", "截图", "退出 PlovArix"}));
  EXPECT_EQ(toggles, (std::vector<std::string>{"", "checkmark", "checkmark", "", ""}));
  ASSERT_EQ(menu->size(), 5u);

  probe_->request_close(*main);
  EXPECT_TRUE(probe_->wait_viewable(*main, false, 5000));
  // A wrong exit after the close would come on the program's own time.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(app->alive());
  auto after = (*watcher)->menu(*item);
  ASSERT_TRUE(after) << "the tray went away with main: " << after.error();
  EXPECT_EQ(after->size(), 5u);

  ASSERT_TRUE((*watcher)->click(*item, menu->front().id));
  EXPECT_TRUE(probe_->wait_viewable(*main, true, 5000));

  // The page has no listener of the quit event: the program ends with 0.
  ASSERT_TRUE((*watcher)->click(*item, menu->back().id));
  auto finished = app->finish(20s);
  EXPECT_FALSE(finished.timed_out);
  ASSERT_TRUE(finished.status);
  EXPECT_EQ(finished.status->code, 0) << finished.errors;
  EXPECT_EQ(finished.glib_complaints(), std::vector<std::string>{});

  // The log a user would send tells the start, the tray's show and the exit.
  const std::string log = log_text();
  for (const std::string& line :
       {"started plovarix-desktop 3.4.0: role application, display " + display_->display() + ", data " +
            (home_.data_home() / "PlovArix").string() + ", state " + home_.state_home().string() + ", log " +
            log_folder().string() + ", tray icon created",
        std::string("tray icon registered with the notification area"), std::string("tray: show main window"),
        std::string("tray: quit"), std::string("exit: stop_clipboard_history"),
        std::string("exit: cancel_disk_space_jobs"), std::string("exit: services stopped")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(std::filesystem::status(log_folder()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(DesktopGui, FailedCommandsAreLoggedByNameAndCodeOnly) {
  const std::string script =
      "const ipc = window.__PLOVARIX_IPC__;"
      "try { await ipc.invoke('write_file_bytes', { path: '/nowhere/secret-argument-value.txt', bytes: [1] }); }"
      " catch (e) {}"
      "try { await ipc.invoke('write_file_bytes', { bytes: [2] }); } catch (e) {}"
      "return true;";
  auto run = test_support::run_program(kDriver, {"script", script}, env(), 30s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->result("scenario"), "true") << run->errors;
  const std::string log = log_text();
  EXPECT_NE(log.find("[WARN][shell::invoke] command write_file_bytes failed: Path outside allowed directories"),
            std::string::npos)
      << log;
  // The argument error is the page's own: no line for it.
  EXPECT_EQ(log.find("command write_file_bytes failed"), log.rfind("command write_file_bytes failed")) << log;
  EXPECT_EQ(log.find("secret-argument-value"), std::string::npos) << log;
}

TEST_F(DesktopGui, ThePageReachesTheDispatcherUnderItsPolicy) {
  auto run = test_support::run_program(kDriver, {"page"}, env(), 30s);
  ASSERT_TRUE(run) << run.error();
  auto text = run->result("scenario");
  ASSERT_TRUE(text) << testing::PrintToString(run->lines) << run->errors;
  auto r = payload::parse_json(*text);
  ASSERT_TRUE(r) << *text;
  const Json& out = *r;
  EXPECT_EQ(out["title"], "PlovArix Desktop");
  EXPECT_TRUE(out["theme"] == "light" || out["theme"] == "dark") << out.dump();
  EXPECT_EQ(out["unlistedRan"], false);
  const std::string policy = out["policy"].get<std::string>();
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-"), std::string::npos) << policy;
  EXPECT_EQ(out["exists"], true);
  EXPECT_EQ(out["unknown"], "Command nope_command not found");
  EXPECT_EQ(out["missing"],
            "invalid args `path` for command `exists_path`: command exists_path missing required key path");
  EXPECT_EQ(out["setOutputRoot"], nullptr);  // a main-only command, answered for main
  EXPECT_EQ(out["version"], "3.4.0");
  EXPECT_EQ(out["decorated"], false);
  EXPECT_EQ(out["notGranted"], "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(out["confirmIsPromise"], true);
  EXPECT_EQ(out["stayed"], true);
  EXPECT_EQ(out["opened"], false);
  EXPECT_EQ(run->status->code, 0);
}

TEST_F(DesktopGui, AlertAndConfirmUseNativeMessageBoxes) {
  const std::string script =
      "const a = window.alert('Noted'); const p = window.confirm('Sure?'); const isPromise = p instanceof Promise;"
      "return { alertReturned: a === undefined, isPromise, answer: await p };";
  auto app = test_support::Running::start(kDriver, {"script", script}, env());
  ASSERT_TRUE(app) << app.error();
  // Both boxes come up (alert did not wait); Enter answers each with "Ok".
  // Main's shadow, a window around main that the page may already have
  // asked for, is no box.
  auto around_main = [&](const test_support::X11WindowInfo& w) {
    for (auto id : probe_->windows_titled(kTitle)) {
      auto main = probe_->info(id);
      if (main && w.x <= main->x && w.y <= main->y && w.x + w.width >= main->x + main->width &&
          w.y + w.height >= main->y + main->height)
        return true;
    }
    return false;
  };
  std::vector<test_support::X11WindowInfo> boxes;
  test_support::eventually(
      [&] {
        boxes.clear();
        for (const auto& w : probe_->viewable_top_levels()) {
          if (w.title != kTitle && w.width > 50 && !around_main(w)) boxes.push_back(w);
        }
        return boxes.size() >= 2;
      },
      10s);
  ASSERT_EQ(boxes.size(), 2u);
  for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) {
    probe_->focus(it->id);
    auto key = test_support::run_program("xdotool", {"key", "Return"}, env(), 10s);
    ASSERT_TRUE(key);
    EXPECT_TRUE(probe_->wait_viewable(it->id, false, 5000));
  }
  auto finished = app->finish(20s);
  auto text = finished.result("scenario");
  ASSERT_TRUE(text) << testing::PrintToString(finished.lines);
  // The page hands back an object whose key order is the engine's.
  auto answer = payload::parse_json(*text);
  ASSERT_TRUE(answer) << *text;
  EXPECT_EQ(*answer, (Json{{"isPromise", true}, {"alertReturned", true}, {"answer", true}})) << *text;
}

std::vector<std::string> services_called(const test_support::Finished& f) { return f.results("service"); }

const std::vector<std::string> kExitOrder{"stop_clipboard_history", "finish_display_preview",
                                          "stop_keep_awake",        "run_taskbar_engine_guard",
                                          "shutdown_file_search",   "stop_folder_automation",
                                          "shutdown_translation_server", "stop_text_recognition",
                                          "cancel_disk_space_jobs"};

TEST_F(DesktopGui, TrayQuitAsksThePageFirst) {
  struct Case {
    const char* mode;
    bool exits;
  };
  for (const Case c : {Case{"false", false}, Case{"reject", false}, Case{"plain-false", false}, Case{"true", true},
                       Case{"none", true}}) {
    SCOPED_TRACE(c.mode);
    auto run = test_support::run_program(kDriver, {std::string("quit-") + c.mode}, env(), 30s);
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(run->result("quit")) << testing::PrintToString(run->lines) << run->errors;
    if (c.exits) {
      EXPECT_EQ(run->status->code, 0);
      EXPECT_FALSE(run->result("kept"));
    } else {
      EXPECT_EQ(run->result("kept"), "{\"mainVisible\":true}");
      EXPECT_EQ(run->status->code, 7);  // the driver's own exit afterwards
    }
    // Clipboard history stopped first, then the services in their order.
    EXPECT_EQ(services_called(*run), kExitOrder);
  }
}

// The program ends with 0 and nothing on standard error, and its log holds
// every exit step in the exit's order.
void expect_ordered_exit(test_support::Running& app, const std::filesystem::path& log_file) {
  auto finished = app.finish(30s);
  EXPECT_FALSE(finished.timed_out);
  ASSERT_TRUE(finished.status);
  EXPECT_EQ(finished.status->code, 0) << finished.errors;
  EXPECT_EQ(finished.glib_complaints(), std::vector<std::string>{});
  const std::string log = test_support::read_text(log_file);
  std::size_t at = 0;
  for (const auto& step : kExitOrder) {
    at = log.find("exit: " + step, at);
    ASSERT_NE(at, std::string::npos) << step << " missing or out of order in\n" << log;
  }
}

// The ends that are not the tray's: each exit signal runs the same ordered
// exit and the program ends with 0.
TEST_F(DesktopGui, AnExitSignalRunsTheOrderedExit) {
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(number);
    auto app = test_support::Running::start(kDriver, {"idle"}, env());
    ASSERT_TRUE(app) << app.error();
    auto ready = app->ready(30s);
    ASSERT_TRUE(ready) << ready.error();
    ASSERT_EQ(::kill(app->pid(), number), 0);
    auto finished = app->finish(30s);
    EXPECT_FALSE(finished.timed_out);
    ASSERT_TRUE(finished.status);
    EXPECT_EQ(finished.status->code, 0) << finished.errors;
    EXPECT_EQ(services_called(finished), kExitOrder);
  }
}

TEST_F(DesktopGui, ASecondSignalDuringTheExitEndsTheProcessAtOnce) {
  auto app = test_support::Running::start(kDriver, {"idle-stuck"}, env());
  ASSERT_TRUE(app) << app.error();
  auto ready = app->ready(30s);
    ASSERT_TRUE(ready) << ready.error();
  ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
  ASSERT_EQ(app->result("service", 20s).value_or("<none>"), "stop_clipboard_history");
  ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
  auto finished = app->finish(20s);
  EXPECT_FALSE(finished.timed_out);
  ASSERT_TRUE(finished.status);
  EXPECT_EQ(finished.status->signal, SIGTERM);
  EXPECT_EQ(services_called(finished), std::vector<std::string>{"stop_clipboard_history"});
}

TEST_F(DesktopGui, SigtermToTheProgramStopsItsServicesInOrder) {
  auto app = test_support::Running::start(kProgram, {}, env());
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE(probe_->wait_for_window(kTitle, true, 30000));
  ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
  expect_ordered_exit(*app, log_folder() / "plovarix-desktop.log");
}

// Logout: the session asks whether it may end; the program holds logout back
// and runs the ordered exit, so nothing is lost.
TEST_F(DesktopGui, TheSessionsEndRunsTheOrderedExit) {
  auto session = test_support::SessionManager::start(display_->bus_address(), "com.plovarix.desktop");
  ASSERT_TRUE(session) << session.error();
  auto app = test_support::Running::start(kProgram, {}, env());
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE((*session)->wait_registered(30s)) << "the program never registered with the session";
  ASSERT_TRUE(probe_->wait_for_window(kTitle, true, 30000));
  ASSERT_TRUE((*session)->query_end_session());
  const auto inhibits = (*session)->wait_inhibits(1, 20s);
  ASSERT_EQ(inhibits.size(), 1u) << log_text();
  EXPECT_EQ(inhibits.front() & 1u, 1u);  // logout
  expect_ordered_exit(*app, log_folder() / "plovarix-desktop.log");
}

// Nothing beside the executable: the icon comes from the executable itself.
TEST_F(DesktopGui, ACopyOfTheExecutableAloneHasItsWindowAndTrayIcon) {
  const test_support::TempDir alone("alone");
  const auto copy = alone.path() / "plovarix-desktop";
  std::filesystem::copy_file(kProgram, copy);
  auto watcher = test_support::TrayWatcher::start(display_->bus_address());
  ASSERT_TRUE(watcher) << watcher.error();
  auto app = test_support::Running::start(copy, {}, env());
  ASSERT_TRUE(app) << app.error();
  auto main = probe_->wait_for_window(kTitle, true, 30000);
  ASSERT_TRUE(main) << "no viewable window titled " << kTitle;
  EXPECT_EQ(probe_->icon_size(*main), (std::pair<std::uint32_t, std::uint32_t>{64, 64}));
  EXPECT_TRUE((*watcher)->wait_registered(30s)) << "the tray never registered";
  ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
  auto finished = app->finish(30s);
  ASSERT_TRUE(finished.status);
  EXPECT_EQ(finished.status->code, 0) << finished.errors;
  EXPECT_EQ(finished.errors.find("failed to load the default window icon"), std::string::npos) << finished.errors;
  EXPECT_EQ(finished.glib_complaints(), std::vector<std::string>{});
}

}  // namespace
