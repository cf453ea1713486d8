// The desktop layer on the headless shell: tray language, work-area fit,
// tray menu and handlers, the quit handshake, window and run events, the
// ordered exit behind the clipboard stop, the setup hook and the assembly.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/assembly/assembly.h"
#include "app/assembly/plugins.h"
#include "app/context/embedded_front_end.h"
#include "app/ipc/dispatcher.h"
#include "app/lifecycle/events.h"
#include "app/lifecycle/main_window.h"
#include "app/services/services.h"
#include "app/services/tool_services.h"
#include "app/setup/fit.h"
#include "app/setup/install_language.h"
#include "app/setup/setup.h"
#include "app/tray/tray.h"
#include "base/log.h"
#include "base/runtime.h"
#include "shell/app.h"
#include "shell/headless/headless_app.h"
#include "shell/webview.h"
#include "shell/window.h"
#include "support/display.h"
#include "support/eventually.h"
#include "support/file_text.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using app::services::DesktopServices;

using test_support::eventually;
using test_support::read_text;

// Calls of the service interfaces, in order.
class Recorder {
 public:
  // Locks because the services may call in from another thread than the test's. The exit tests
  // need this: the clipboard stop can sit in a wait while the test thread goes on asking for
  // exits.
  void add(std::string name) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(name));
  }
  // Hands back a copy made under the lock, so a test can compare it at leisure while a service is
  // still adding names.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Forgets what earlier steps recorded, so that a later comparison with an exact list sees the
  // calls of the step under test alone.
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

std::shared_ptr<DesktopServices> recording_services(Recorder& r) {
  auto s = std::make_shared<DesktopServices>(app::services::stand_in_services());
  // Turns a name into a job that records it. The name is captured as a bare pointer, which holds
  // because the table below passes string literals.
  auto job = [&r](const char* name) { return [&r, name](shell::AppHandle&) { r.add(name); }; };
  // Pairs a pointer to member with the name to record, so that one loop can overwrite all these
  // functions. A name has to match its member by hand: a mix-up here would show up as a wrong
  // order in the tests that compare call lists.
  for (auto [member, name] : std::initializer_list<std::pair<DesktopServices::AppJob DesktopServices::*, const char*>>{
           {&DesktopServices::purge_image_stitch_pdf_sessions, "purge_image_stitch_pdf_sessions"},
           {&DesktopServices::purge_pdf_to_image_sessions, "purge_pdf_to_image_sessions"},
           {&DesktopServices::resume_clipboard_recording, "resume_clipboard_recording"},
           {&DesktopServices::init_screen_picker_shortcut, "init_screen_picker_shortcut"},
           {&DesktopServices::init_screenshot_state, "init_screenshot_state"},
           {&DesktopServices::init_file_search, "init_file_search"},
           {&DesktopServices::apply_launcher_shortcut, "apply_launcher_shortcut"},
           {&DesktopServices::init_folder_state, "init_folder_state"},
           {&DesktopServices::spawn_clipboard_toggle, "spawn_clipboard_toggle"},
           {&DesktopServices::toggle_autostart_from_tray, "toggle_autostart_from_tray"},
           {&DesktopServices::spawn_screenshot_capture, "spawn_screenshot_capture"},
           {&DesktopServices::stop_clipboard_history, "stop_clipboard_history"},
           {&DesktopServices::finish_display_preview, "finish_display_preview"},
           {&DesktopServices::stop_keep_awake, "stop_keep_awake"},
           {&DesktopServices::run_taskbar_engine_guard, "run_taskbar_engine_guard"},
           {&DesktopServices::shutdown_file_search, "shutdown_file_search"},
           {&DesktopServices::stop_folder_automation, "stop_folder_automation"},
           {&DesktopServices::shutdown_translation_server, "shutdown_translation_server"},
           {&DesktopServices::stop_text_recognition, "stop_text_recognition"},
           {&DesktopServices::cancel_disk_space_jobs, "cancel_disk_space_jobs"}}) {
    (*s).*member = job(name);
  }
  // This one and the next take more than the app handle, so they can't come from the table. They
  // add the window's label to the recorded name, and the tests use that to tell which window
  // caused the call.
  s->refresh_main_window_corner_radius = [&r](shell::AppHandle&, shell::Window& w) {
    r.add("refresh_main_window_corner_radius " + w.label());
  };
  s->on_screenshot_window_destroyed = [&r](shell::AppHandle&, const std::string& label) {
    r.add("on_screenshot_window_destroyed " + label);
  };
  return s;
}

// The stops in the order the exit has to run them. The clipboard stop is missing on purpose: it
// runs before these as a step of its own, and with_clipboard_first puts it in front where a test
// covers the whole exit.
const std::vector<std::string> kExitStops{"finish_display_preview",   "stop_keep_awake",
                                          "run_taskbar_engine_guard", "shutdown_file_search",
                                          "stop_folder_automation",   "shutdown_translation_server",
                                          "stop_text_recognition",    "cancel_disk_space_jobs"};

// Sets up a headless app with the real window, run and command handlers but recording services. A
// test drives it through window events, commands or tray clicks, then reads the outcome from the
// window state, the exit requests, the recorder or the log file.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points temporary files into the test's own home before the app is created, since the purge
    // steps of the setup delete folders there. SetupGoesOnWhenTheFitFailsAndPurgesLeftovers relies
    // on this exact folder.
    home_.set("TMPDIR", (fs::path(home_.path()) / "runtime").string());
    shell::HeadlessOptions options;
    options.runtime = &runtime_;
    options.env = &home_.env();
    options.app_data_dir = fs::path(home_.path()) / "data/com.plovarix.desktop";
    options.version = "3.4.0";
    app_ = shell::HeadlessApp::create(options);
    services_ = recording_services(recorder_);
    // The services go in before the handlers and before the first window, because the handlers
    // call them as soon as an event arrives.
    app::services::install_services(*app_, services_);
    app_->set_window_event_handler(app::lifecycle::handle_window_event);
    app_->set_run_event_handler(app::lifecycle::handle_run_event);
    app_->set_invoke_handler(app::ipc::dispatch_ipc_command);
    main_ = app_->create_window("main");
  }
  // Stops the app's loop while the fixture's members still exist.
  // WithoutAReachableTrayClosingMainQuits also calls this by hand between its cases.
  void TearDown() override { app_->stop_main_loop(); }

  // The operations tried on a window, oldest first; a step that was made to fail is listed too.
  // The state is dereferenced unchecked, so the label must be that of a window that has not been
  // destroyed.
  std::vector<std::string> ops(const std::string& label) const { return app_->window_state(label)->operations; }
  fs::path log_file() const { return fs::path(home_.path()) / "state/com.plovarix.desktop/logs/plovarix-desktop.log"; }
  // Sends the log to the file that log_file names. Tests that look for a line call
  // base::log::shutdown() first and read the file afterwards. The setup tests don't need this
  // helper, as the setup hook opens the same file itself.
  void start_file_log() {
    base::log::Options options;
    options.folder = log_file().parent_path();
    options.to_stdout = false;
    // A failed assertion leaves this helper only; the calling test carries on and would then fail
    // on the missing log line.
    ASSERT_TRUE(base::log::init(options));
  }

  // The order of these members matters. The app is handed pointers to the home's environment and
  // to the runtime, and the services refer to the recorder. Members are destroyed in reverse, so
  // the app and the services go before the things they point to.
  test_support::TempHome home_;
  base::Runtime runtime_{2};
  Recorder recorder_;
  std::shared_ptr<DesktopServices> services_;
  std::shared_ptr<shell::HeadlessApp> app_;
  std::shared_ptr<shell::Window> main_;
};

// Flattens a command's answer to one string for a single comparison. A command that succeeds
// without a value gives "null"; a failure is wrapped as "<error: ...>", so it can't be mistaken
// for a JSON answer.
std::string ipc_test_json(const shell::InvokeResponse& r) {
  if (const auto* j = std::get_if<shell::JsonAnswer>(&r)) return j->text;
  if (const auto* e = std::get_if<shell::ErrorAnswer>(&r)) return "<error: " + e->message + ">";
  return "<bytes>";
}

// ---- tray language ----

TEST(InstallLanguage, OnlyTheNumber2052SelectsChinese) {
  struct Case {
    const char* text;
    const char* lang;
  };
  for (const Case c : {Case{"2052\n", "zh"}, Case{"+2052", "zh"}, Case{"002052", "zh"}, Case{" \t2052\r\n ", "zh"},
                       Case{"\u30002052\u00a0", "zh"}, Case{"1033", "en"}, Case{"zh", "en"}, Case{"", "en"},
                       Case{"-2052", "en"}, Case{"4294967296", "en"}, Case{"4294969348", "en"}, Case{"2052x", "en"},
                       Case{"++2052", "en"}, Case{"20 52", "en"}}) {
    EXPECT_EQ(app::setup::install_language_from_text(c.text), c.lang) << '"' << c.text << '"';
  }
}

// A file that can't be used counts as Chinese, whether it is missing, not valid text or in fact a
// folder. A file that can be read and holds another number gives English. The two fallbacks
// differ, so they must not be merged.
TEST(InstallLanguage, ReadFromBesideTheExecutableElseChinese) {
  test_support::TempHome home;
  const fs::path dir = fs::path(home.path()) / "exe";
  fs::create_directories(dir);
  EXPECT_EQ(app::setup::read_install_language(dir), "zh");  // no file
  EXPECT_EQ(app::setup::read_install_language(std::nullopt), "zh");  // no folder
  std::ofstream(dir / "install_lang.txt") << "1033";
  EXPECT_EQ(app::setup::read_install_language(dir), "en");
  std::ofstream(dir / "install_lang.txt", std::ios::trunc) << "2052\r\n";
  EXPECT_EQ(app::setup::read_install_language(dir), "zh");
  // The literal is split in two because a hex escape takes as many hex digits as follow it:
  // written as one, "\xfe1033" would be read as a single escape.
  std::ofstream(dir / "install_lang.txt", std::ios::trunc | std::ios::binary) << "\xff\xfe" "1033";
  EXPECT_EQ(app::setup::read_install_language(dir), "zh");  // not text
  fs::remove(dir / "install_lang.txt");
  fs::create_directory(dir / "install_lang.txt");
  EXPECT_EQ(app::setup::read_install_language(dir), "zh");  // unreadable
}

// ---- work-area fit ----

TEST(Fit, SizesFromTheWorkArea) {
  struct Case {
    std::uint32_t width, height;
    double scale;
    shell::LogicalSize minimum, size;
  };
  for (const Case c : {Case{1920, 1040, 1.0, {720, 480}, {1400, 887}}, Case{2560, 1392, 1.5, {720, 480}, {1400, 788}},
                       Case{1366, 728, 1.0, {720, 480}, {1121, 612}}, Case{1280, 680, 1.0, {720, 480}, {1048, 570}},
                       Case{800, 600, 1.25, {608, 448}, {608, 448}}, Case{1920, 1040, 0.0, {720, 480}, {1400, 900}},
                       Case{100, 100, 1.0, {480, 360}, {480, 360}}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.scale));
    const auto fit = app::setup::fit_to_work_area(c.width, c.height, c.scale);
    EXPECT_EQ(fit.minimum, c.minimum);
    EXPECT_EQ(fit.size, c.size);
  }
  // Scale 0 counts as 0.1: the same as asking for 0.1.
  EXPECT_EQ(app::setup::fit_to_work_area(200, 150, 0.0), app::setup::fit_to_work_area(200, 150, 0.1));
}

// The old limits are replaced before the new size is set, and centring comes last because it
// depends on the final size. In the 1920x1040 work area that gives x = (1920 - 1400) / 2 = 260 and
// y = (1040 - 887) / 2 = 76.5; the half pixel is kept in logical coordinates.
TEST_F(Desktop, FitAppliesItsFourStepsInOrderAndCentres) {
  ASSERT_TRUE(app::setup::fit_main_window_to_work_area(*main_));
  EXPECT_EQ(ops("main"), (std::vector<std::string>{"set_min_size 720x480", "set_max_size none", "set_size 1400x887",
                                                   "center"}));
  const auto state = *app_->window_state("main");
  EXPECT_EQ(state.position, (shell::LogicalPosition{260, 76.5}));
}

// Covers three ends of the fit: an error from a step is passed on and stops the steps after it, a
// failed monitor query is an error as well, but having no monitor at all counts as success with
// the window left alone.
TEST_F(Desktop, FitStopsAtAFailureAndChangesNothingWithoutAMonitor) {
  app_->set_faults("main", shell::HeadlessFaults{{"set_size"}});
  EXPECT_EQ(app::setup::fit_main_window_to_work_area(*main_).error(), "simulated failure of set_size");
  EXPECT_EQ(ops("main").back(), "set_size 1400x887");  // no centring after it

  auto other = app_->create_window("other");
  app_->set_faults("other", shell::HeadlessFaults{{"current_monitor"}});
  EXPECT_EQ(app::setup::fit_main_window_to_work_area(*other).error(), "simulated failure of current_monitor");

  shell::HeadlessOptions none;
  none.monitors = {};
  auto bare = shell::HeadlessApp::create(none);
  auto window = bare->create_window("main");
  EXPECT_TRUE(app::setup::fit_main_window_to_work_area(*window));
  EXPECT_TRUE(bare->window_state("main")->operations.empty());

  // The current monitor goes before the primary one.
  shell::HeadlessFaults on_second;
  // The second monitor's work area would give 1121x612 and the default one 1400x887, so the size
  // alone tells which monitor was used. Setting faults anew replaces the failing query set on this
  // window above.
  on_second.current_monitor = std::optional<shell::Monitor>(shell::Monitor{"two", {}, {0, 0, 1366, 728}, 1.0});
  app_->set_faults("other", on_second);
  ASSERT_TRUE(app::setup::fit_main_window_to_work_area(*other));
  EXPECT_EQ(app_->window_state("other")->size, (shell::LogicalSize{1121, 612}));
}

// ---- tray ----

std::vector<std::string> item_ids(const shell::Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items()) out.push_back(item->id());
  return out;
}

std::vector<std::string> item_texts(const shell::Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items()) out.push_back(item->state().text);
  return out;
}

// The language is matched exactly: "zh" gives Chinese and everything else tried here, "ZH" and
// "zh-CN" included, falls back to English. The ids stay the same in both languages, because the
// menu handler goes by id and not by text.
TEST_F(Desktop, TrayMenuInBothLanguages) {
  auto zh = app::tray::build_tray_menu(*app_, "zh");
  ASSERT_TRUE(zh);
  EXPECT_EQ(item_ids(**zh),
            (std::vector<std::string>{"show", "clipboard-toggle", "autostart-toggle", "screenshot", "quit"}));
  EXPECT_EQ(item_texts(**zh),
            (std::vector<std::string>{"显示主程序", "剪贴板历史：未开启记录", "登录时启动", "截图", "退出 PlovArix"}));
  for (const char* other : {"en", "ZH", "", "zh-CN"}) {
    auto en = app::tray::build_tray_menu(*app_, other);
    ASSERT_TRUE(en);
    EXPECT_EQ(item_texts(**en), (std::vector<std::string>{"Show PlovArix", "Clipboard history: not recording",
                                                          "Start at login", "Take a screenshot", "Quit PlovArix"}))
        << other;
  }
  const auto& items = (*zh)->items();
  EXPECT_EQ(items[0]->kind(), shell::MenuItemKind::Plain);
  EXPECT_EQ(items[1]->kind(), shell::MenuItemKind::Check);
  EXPECT_EQ(items[2]->kind(), shell::MenuItemKind::Check);
  EXPECT_EQ(items[3]->kind(), shell::MenuItemKind::Plain);
  EXPECT_EQ(items[4]->kind(), shell::MenuItemKind::Plain);
  EXPECT_FALSE(items[2]->state().checked);
  EXPECT_TRUE(items[2]->state().enabled);
  EXPECT_EQ(app::tray::clipboard_status_text("zh", true), "剪贴板历史：正在记录");
  EXPECT_EQ(app::tray::clipboard_status_text("en", true), "Clipboard history: recording");
}

// Building a menu also hands its two check items to the services. Clipboard history gets its item
// with the language, so it can change the text later; autostart gets its item to set the mark from
// the real setting. The functions are replaced before the build because the build is what calls
// them.
TEST_F(Desktop, TrayMenuFollowsRecordingAndHandsItsItemsOver) {
  shell::TrayCheckItem attached;
  std::string attached_lang;
  shell::TrayCheckItem synced;
  services_->clipboard_recording = [](shell::AppHandle&) { return true; };
  services_->clipboard_tray_status_text = [&](shell::AppHandle&, shell::TrayCheckItem item, std::string lang) {
    attached = item;
    attached_lang = lang;
  };
  services_->sync_autostart_menu_item = [&](shell::AppHandle&, shell::TrayCheckItem item) -> base::Status {
    synced = item;
    return item->set_checked(true);
  };
  auto menu = app::tray::build_tray_menu(*app_, "en");
  ASSERT_TRUE(menu);
  const auto clipboard = (*menu)->find("clipboard-toggle");
  EXPECT_EQ(clipboard->state().text, "Clipboard history: recording");
  EXPECT_TRUE(clipboard->state().checked);
  // Compares pointers: the service must hold the very item in the menu, as a copy would let later
  // changes go unseen.
  EXPECT_EQ(attached, clipboard);
  EXPECT_EQ(attached_lang, "en");
  EXPECT_EQ(synced, (*menu)->find("autostart-toggle"));
  EXPECT_TRUE(synced->state().checked);
}

// An unreadable autostart setting must not cost the user the whole tray. The item is greyed out,
// so it doesn't offer a state nobody knows, and the reason goes to the log.
TEST_F(Desktop, AFailedStartupReadDisablesTheItemWithAWarning) {
  start_file_log();
  services_->sync_autostart_menu_item = [](shell::AppHandle&, shell::TrayCheckItem) -> base::Status {
    return base::fail("Startup setting unavailable");
  };
  auto menu = app::tray::build_tray_menu(*app_, "en");
  ASSERT_TRUE(menu);  // still built
  EXPECT_FALSE((*menu)->find("autostart-toggle")->state().enabled);
  base::log::shutdown();
  EXPECT_NE(read_text(log_file()).find("[WARN][native_runtime::core_runtime::window] Unable to read Windows startup "
                                       "setting"),
            std::string::npos);
}

// A language change builds a new menu and puts it on the existing icon. Since the old items go out
// of use with the old menu, the clipboard service has to be given the new check item each time.
TEST_F(Desktop, SetTrayLangReplacesTheMenuOfMainTray) {
  // Without a tray icon the command succeeds and changes nothing visible.
  EXPECT_EQ(ipc_test_json(app_->invoke("main", "set_tray_lang", payload::Json{{"lang", "zh"}})), "null");
  shell::TrayIconOptions tray;
  tray.id = app::tray::kTrayId;
  tray.menu = *app::tray::build_tray_menu(*app_, "zh");
  ASSERT_TRUE(app_->add_tray_icon(tray));
  std::vector<shell::TrayCheckItem> attached;
  services_->clipboard_tray_status_text = [&](shell::AppHandle&, shell::TrayCheckItem item, std::string) {
    attached.push_back(item);
  };
  EXPECT_EQ(ipc_test_json(app_->invoke("main", "set_tray_lang", payload::Json{{"lang", "ZH"}})), "null");
  EXPECT_EQ(item_texts(*app_->tray_by_id("main-tray")->menu())[0], "Show PlovArix");
  EXPECT_EQ(ipc_test_json(app_->invoke("main", "set_tray_lang", payload::Json{{"lang", "zh"}})), "null");
  const auto menu = app_->tray_by_id("main-tray")->menu();
  EXPECT_EQ(item_texts(*menu)[0], "显示主程序");
  // Clipboard history keeps the item of the latest menu.
  ASSERT_EQ(attached.size(), 2u);
  EXPECT_EQ(attached.back(), menu->find("clipboard-toggle"));
}

// Takes the menu items and the icon clicks through the real handlers. "show" works on the window
// directly, while the other three chosen here are passed to the services; an unknown id is
// ignored.
TEST_F(Desktop, TrayItemsAndIconClicks) {
  shell::TrayIconOptions tray;
  tray.id = app::tray::kTrayId;
  tray.menu = *app::tray::build_tray_menu(*app_, "en");
  tray.on_menu_event = app::tray::handle_tray_menu_event;
  tray.on_icon_event = app::tray::handle_tray_icon_event;
  ASSERT_TRUE(app_->add_tray_icon(tray));
  // Hidden and minimized first, so that a visible, restored and focused window afterwards can only
  // come from the "show" item.
  base::ignore_result(main_->hide(), "the test checks the window");
  base::ignore_result(main_->minimize(), "the test checks the window");
  recorder_.clear();

  ASSERT_TRUE(app_->choose_tray_item("main-tray", "show"));
  auto state = *app_->window_state("main");
  EXPECT_TRUE(state.visible);
  EXPECT_FALSE(state.minimized);
  EXPECT_TRUE(state.focused);
  // The list still starts with the hide and minimize from above, so only the last three entries
  // are compared.
  const std::vector<std::string> tail(state.operations.end() - 3, state.operations.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"unminimize", "show", "set_focus"}));

  ASSERT_TRUE(app_->choose_tray_item("main-tray", "clipboard-toggle"));
  ASSERT_TRUE(app_->choose_tray_item("main-tray", "autostart-toggle"));
  ASSERT_TRUE(app_->choose_tray_item("main-tray", "screenshot"));
  app::tray::handle_tray_menu_event(*app_, "something-else");
  EXPECT_EQ(recorder_.calls(), (std::vector<std::string>{"spawn_clipboard_toggle", "toggle_autostart_from_tray",
                                                         "spawn_screenshot_capture"}));

  using shell::MouseButton;
  using shell::MouseButtonState;
  using shell::TrayIconEventKind;
  // Counts operations instead of looking at visibility, because main is already visible by now.
  // Each event in the list differs from a released left click in one respect, by button state,
  // button or kind, and must add nothing. The right click adds one, three: unminimize, show and
  // focus.
  const std::size_t before = ops("main").size();
  for (const auto event : {shell::TrayIconEvent{TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Down},
                           shell::TrayIconEvent{TrayIconEventKind::Click, MouseButton::Right, MouseButtonState::Up},
                           shell::TrayIconEvent{TrayIconEventKind::Click, MouseButton::Middle, MouseButtonState::Up},
                           shell::TrayIconEvent{TrayIconEventKind::DoubleClick, MouseButton::Left, MouseButtonState::Up},
                           shell::TrayIconEvent{TrayIconEventKind::Enter, MouseButton::Left, MouseButtonState::Up}}) {
    ASSERT_TRUE(app_->click_tray_icon("main-tray", event));
  }
  EXPECT_EQ(ops("main").size(), before);
  ASSERT_TRUE(app_->click_tray_icon("main-tray", {TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Up}));
  EXPECT_EQ(ops("main").size(), before + 3);
}

// ---- the quit handshake and the exit ----

class Latch {
 public:
  // Sets the flag under the lock and wakes the waiters after releasing it. Once open, the latch
  // stays open.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    ready_.notify_all();
  }
  // Waits on the flag and not on the signal alone, so an open() that came before the wait is not
  // lost and a spurious wake-up doesn't let the caller through.
  void wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool open_ = false;
};

// Takes the list by value, so the shared kExitStops is left as it is.
std::vector<std::string> with_clipboard_first(std::vector<std::string> stops) {
  stops.insert(stops.begin(), "stop_clipboard_history");
  return stops;
}

// The quit is a question to the page: request_tray_quit runs a script in main that raises an
// event, and the page answers with the complete_tray_quit command. Until the answer comes nothing
// exits. The answer counts from main alone; another window gets the normal "null" reply but has no
// effect.
TEST_F(Desktop, QuitDispatchesTheEventInMainsPageAndWaitsForItsAnswer) {
  app::tray::request_tray_quit(*app_);
  ASSERT_FALSE(app_->wait_for_exit(100ms));
  const auto scripts = app_->scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].webview, "main");
  EXPECT_EQ(scripts[0].body, app::tray::tray_quit_script());
  EXPECT_NE(scripts[0].body.find("new CustomEvent(\"plovarix:tray-quit\", { detail })"), std::string::npos);
  EXPECT_TRUE(scripts[0].arguments.empty());

  // The page says no: main comes back and nothing exits.
  base::ignore_result(main_->hide(), "the test checks the window");
  EXPECT_EQ(ipc_test_json(app_->invoke("main", "complete_tray_quit", payload::Json{{"ready", false}})), "null");
  EXPECT_TRUE(app_->window_state("main")->visible);
  EXPECT_FALSE(app_->wait_for_exit(200ms));

  // Another window cannot end the program.
  app_->create_window("screenshot-capture");
  EXPECT_EQ(ipc_test_json(app_->invoke("screenshot-capture", "complete_tray_quit", payload::Json{{"ready", true}})),
            "null");
  EXPECT_FALSE(app_->wait_for_exit(200ms));
  EXPECT_TRUE(app_->exit_requests().empty());

  // The page says yes: exit 0, after clipboard history stopped, then the stops.
  EXPECT_EQ(ipc_test_json(app_->invoke("main", "complete_tray_quit", payload::Json{{"ready", true}})), "null");
  EXPECT_EQ(app_->wait_for_exit(5s), 0);
  EXPECT_EQ(recorder_.calls(), with_clipboard_first(kExitStops));
  // Two requests for one quit: the first is held back while clipboard history stops, and the
  // second is made once that is done and goes through. Both carry code 0.
  EXPECT_EQ(app_->exit_requests(), (std::vector<std::optional<int>>{0, 0}));
}

// With no page to answer, waiting would keep the program alive for good, so the quit skips the
// question. This holds both for a main window whose page is gone and for an app without a main
// window.
TEST_F(Desktop, QuitWithoutAPageToAskExitsAtOnce) {
  app_->set_page_alive("main", false);
  app::tray::request_tray_quit(*app_);
  EXPECT_EQ(app_->wait_for_exit(5s), 0);
  EXPECT_TRUE(app_->scripts().empty());

  shell::HeadlessOptions options;
  auto bare = shell::HeadlessApp::create(options);
  app::services::install_services(*bare, services_);
  bare->set_run_event_handler(app::lifecycle::handle_run_event);
  app::tray::request_tray_quit(*bare);  // no main window at all
  EXPECT_EQ(bare->wait_for_exit(5s), 0);
}

// A quit clicked while main's first page is still on its way: a script run
// now would die with the blank document, so nothing would ever answer.
TEST_F(Desktop, QuitBeforeMainsFirstPageLoadedExitsAtOnce) {
  app_->set_page_loaded("main", false);
  app::tray::request_tray_quit(*app_);
  EXPECT_EQ(app_->wait_for_exit(5s), 0);
  EXPECT_TRUE(app_->scripts().empty());
}

// Here the page exists but can't be asked, and that is not taken as a yes: the program stays,
// shows main so the user sees it is still running, and logs the error.
TEST_F(Desktop, AScriptThatCannotRunShowsMainAndWarns) {
  start_file_log();
  app_->set_script_handler([](const std::string&, const std::string&, const shell::ScriptArguments&)
                               -> base::Result<std::string> { return base::fail("script failed"); });
  base::ignore_result(main_->hide(), "the test checks the window");
  app::tray::request_tray_quit(*app_);
  EXPECT_TRUE(eventually([&] { return app_->window_state("main")->visible; }, 1s));
  EXPECT_FALSE(app_->wait_for_exit(100ms));
  base::log::shutdown();
  EXPECT_NE(read_text(log_file()).find("[WARN][native_runtime::runner] Unable to request tray exit: script failed"),
            std::string::npos);
}

// Holds the clipboard stop open with a latch to look at the exit halfway. The stop has to run away
// from the thread that asks for the exit, or request_exit would not return before the latch opens.
// The latch is shared with the stored function, so it lives as long as that function does.
TEST_F(Desktop, ExitWaitsForTheClipboardStopAndStartsItOnce) {
  auto latch = std::make_shared<Latch>();
  std::atomic<int> stops{0};
  services_->stop_clipboard_history = [latch, &stops, this](shell::AppHandle&) {
    ++stops;
    recorder_.add("stop_clipboard_history");
    latch->wait();
  };
  app_->request_exit(3);
  ASSERT_TRUE(eventually([&] { return stops.load() > 0; }, 1s));
  ASSERT_EQ(stops.load(), 1);
  app_->request_exit(9);  // during the stop: held back, no second stop
  EXPECT_FALSE(app_->wait_for_exit(200ms));
  EXPECT_EQ(stops.load(), 1);
  latch->open();
  // The stop asks again with the first request's code.
  EXPECT_EQ(app_->wait_for_exit(5s), 3);
  EXPECT_EQ(stops.load(), 1);
  // Every request is listed, held back or not: 3 starts the stop, 9 arrives during it and is
  // dropped, and the last 3 is the stop asking again. The program therefore ends with 3 and not
  // with the later 9.
  EXPECT_EQ(app_->exit_requests(), (std::vector<std::optional<int>>{3, 9, 3}));
  EXPECT_EQ(recorder_.calls(), with_clipboard_first(kExitStops));
}

// Called directly, this routine runs the stops after the clipboard one; the clipboard stop belongs
// to the exit request that comes before it.
TEST_F(Desktop, TheExitStopsRunInTheirOrder) {
  app::lifecycle::stop_services_for_exit(*app_);
  EXPECT_EQ(recorder_.calls(), kExitStops);
}

// ---- window events and the main-window routines ----

// A tray the notification area shows (or, told so, does not).
void add_main_tray(shell::HeadlessApp& app, bool reachable = true) {
  shell::TrayIconOptions tray;
  tray.id = app::tray::kTrayId;
  ASSERT_TRUE(app.add_tray_icon(tray));
  ASSERT_TRUE(app.set_tray_reachable(tray.id, reachable));
}

TEST_F(Desktop, ACloseOfMainHidesItCheckedAndKeepsIt) {
  add_main_tray(*app_);
  app_->request_close("main");
  const auto state = app_->window_state("main");
  ASSERT_TRUE(state);  // not destroyed
  EXPECT_FALSE(state->visible);
  EXPECT_FALSE(state->native_mapped);
  // Hiding goes through the shell first and then through the native window, and the result is
  // checked on both. No service is called, because a hidden main is still a running program.
  EXPECT_EQ(state->operations, (std::vector<std::string>{"hide", "native_hide"}));
  EXPECT_TRUE(recorder_.calls().empty());
}

// No notification area could bring a hidden main back: a close (or the
// page's close button) quits through the tray's quit, as Ctrl+Q always does.
TEST_F(Desktop, WithoutAReachableTrayClosingMainQuits) {
  struct Case {
    const char* what;
    bool tray;
    std::function<void()> close;
  };
  for (const Case& c : {Case{"close request, tray not shown", true, [&] { app_->request_close("main"); }},
                        Case{"close request, no tray", false, [&] { app_->request_close("main"); }},
                        Case{"close button, tray not shown", true,
                             [&] { EXPECT_EQ(ipc_test_json(app_->invoke("main", "hide_main_window", payload::Json::object())),
                                             "null"); }},
                        Case{"quit key", true,
                             [&] { app_->report_window_event("main", {shell::WindowEventKind::QuitRequested}); }}}) {
    SCOPED_TRACE(c.what);
    SetUp();
    // The recorder belongs to the fixture and lives through all the cases. Without this the second
    // case would find the stops of the first in front of its own.
    recorder_.clear();
    if (c.tray) add_main_tray(*app_, false);
    c.close();
    // The page is asked, as by the tray's quit, and main stays until it answers.
    ASSERT_FALSE(app_->wait_for_exit(100ms));
    ASSERT_TRUE(eventually([&] { return !app_->scripts().empty(); }, 2s));
    const auto scripts = app_->scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].body, app::tray::tray_quit_script());
    EXPECT_TRUE(app_->window_state("main")->visible);
    EXPECT_EQ(ipc_test_json(app_->invoke("main", "complete_tray_quit", payload::Json{{"ready", true}})), "null");
    EXPECT_EQ(app_->wait_for_exit(5s), 0);
    EXPECT_EQ(recorder_.calls(), with_clipboard_first(kExitStops));
    TearDown();
  }
  // Leaves a running app behind for the TearDown that the test framework calls after the body.
  SetUp();
}

// The key quits even though the tray is reachable, where a close request would only hide main.
// From another window it does nothing: neither a script nor an exit request appears.
TEST_F(Desktop, TheQuitKeyQuitsWithATrayAndOnlyFromMain) {
  add_main_tray(*app_);
  app_->create_window("screenshot-viewer-1");
  app_->report_window_event("screenshot-viewer-1", {shell::WindowEventKind::QuitRequested});
  EXPECT_TRUE(app_->exit_requests().empty());
  EXPECT_TRUE(app_->scripts().empty());
  app_->report_window_event("main", {shell::WindowEventKind::QuitRequested});
  ASSERT_TRUE(eventually([&] { return !app_->scripts().empty(); }, 2s));
  ASSERT_EQ(app_->scripts().size(), 1u);
  EXPECT_EQ(app_->scripts()[0].body, app::tray::tray_quit_script());
}

// The language kept follows the same exact match as the tray menu, so "ZH" is stored as "en". "zh"
// comes up twice to show that it can be switched back after English.
TEST_F(Desktop, TheInterfaceLanguageFollowsSetTrayLang) {
  EXPECT_EQ(app_->interface_language(), "en");
  for (const auto& [sent, kept] : {std::pair{"zh", "zh"}, {"en", "en"}, {"ZH", "en"}, {"zh", "zh"}, {"", "en"}}) {
    EXPECT_EQ(ipc_test_json(app_->invoke("main", "set_tray_lang", payload::Json{{"lang", sent}})), "null");
    EXPECT_EQ(app_->interface_language(), kept) << sent;
  }
}

TEST_F(Desktop, AMainThatStaysVisibleIsReported) {
  add_main_tray(*app_);
  start_file_log();
  // The shell believes the window is hidden while the native one stays on screen. The checked hide
  // looks at the native window and so notices. The close is still held back: destroying main would
  // be worse than leaving it visible.
  shell::HeadlessFaults faults;
  faults.native_hide_ignored = true;
  app_->set_faults("main", faults);
  app_->request_close("main");
  EXPECT_TRUE(app_->window_state("main"));  // the close stays prevented
  base::log::shutdown();
  EXPECT_NE(read_text(log_file()).find(
                "[WARN][native_runtime::runner] Unable to hide main window after system close request"),
            std::string::npos);
}

// Whatever step fails, the caller gets the same error text, so the cause can't be told from it.
// Each case uses a window of its own, because faults are set per label and would otherwise carry
// over to the next case.
TEST_F(Desktop, HideWindowCheckedFailsOnEveryStep) {
  struct Case {
    const char* what;
    shell::HeadlessFaults faults;
  };
  shell::HeadlessFaults gone;
  gone.native_gone = true;
  shell::HeadlessFaults stays;
  stays.native_hide_ignored = true;
  for (const auto& c : {Case{"shell hide", {{"hide"}}}, Case{"no native window", {{"native_window"}}},
                        Case{"native window gone", gone}, Case{"still mapped", stays},
                        Case{"shell visibility unknown", {{"is_visible"}}}}) {
    SCOPED_TRACE(c.what);
    auto window = app_->create_window(std::string("w-") + c.what);
    app_->set_faults(window->label(), c.faults);
    EXPECT_EQ(app::lifecycle::hide_window_checked(*window).error(), "window:hide-failed");
  }
  // The counterpart without faults: the same routine succeeds, so the errors above come from the
  // faults and not from the headless window.
  EXPECT_TRUE(app::lifecycle::hide_window_checked(*main_));
}

// Three kinds of close: the overlay is hidden for reuse and main is shown again, whereas a viewer
// window is really destroyed and the screenshot service is told its label. The overlay's close
// leaves no entry in the recorder.
TEST_F(Desktop, TheOverlayHidesAndBringsMainOtherWindowsClose) {
  app_->create_window("color-picker-overlay");
  base::ignore_result(main_->hide(), "the test checks the window");
  app_->request_close("color-picker-overlay");
  ASSERT_TRUE(app_->window_state("color-picker-overlay"));
  EXPECT_FALSE(app_->window_state("color-picker-overlay")->visible);
  EXPECT_TRUE(app_->window_state("main")->visible);

  app_->create_window("screenshot-viewer-7");
  app_->request_close("screenshot-viewer-7");
  EXPECT_FALSE(app_->window_state("screenshot-viewer-7"));
  EXPECT_EQ(recorder_.calls(), (std::vector<std::string>{"on_screenshot_window_destroyed screenshot-viewer-7"}));
}

// Two of the four events count: a resize and a scale change, both of main. The resize of another
// window and the move of main must not cause a refresh.
TEST_F(Desktop, ResizesOfMainRefreshItsCorners) {
  shell::WindowEvent resized{shell::WindowEventKind::Resized};
  app_->report_window_event("main", resized);
  app_->report_window_event("main", shell::WindowEvent{shell::WindowEventKind::ScaleFactorChanged});
  app_->create_window("file-search-bar");
  app_->report_window_event("file-search-bar", resized);
  app_->report_window_event("main", shell::WindowEvent{shell::WindowEventKind::Moved});
  EXPECT_EQ(recorder_.calls(), (std::vector<std::string>{"refresh_main_window_corner_radius main",
                                                         "refresh_main_window_corner_radius main"}));
}

// Unlike the fit, showing main goes on after a failed step, since a window that can't be restored
// may still be shown or focused. Without a main window both routines simply return.
TEST_F(Desktop, ShowMainWindowTriesEveryStep) {
  app_->set_faults("main", shell::HeadlessFaults{{"unminimize", "show"}});
  app::lifecycle::show_main_window(*app_);
  EXPECT_EQ(ops("main"), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  app::lifecycle::minimize_main_window(*app_);
  EXPECT_EQ(ops("main").back(), "minimize");

  shell::HeadlessOptions options;
  auto bare = shell::HeadlessApp::create(options);
  app::lifecycle::show_main_window(*bare);  // no main: nothing
  app::lifecycle::minimize_main_window(*bare);
}

// The flag counts from argument 1 on and must match as a whole. As argument 0 it is taken for the
// program's name, and "--autostart=1" is just another argument, so in both cases main is shown.
TEST_F(Desktop, ASecondLaunchShowsMainUnlessAutostart) {
  base::ignore_result(main_->hide(), "the test checks the window");
  app::assembly::on_second_instance(*app_, {"/usr/bin/plovarix-desktop", "--autostart"}, "/");
  EXPECT_FALSE(app_->window_state("main")->visible);
  app::assembly::on_second_instance(*app_, {"--autostart"}, "/");  // argument 0 is the program
  EXPECT_TRUE(app_->window_state("main")->visible);
  base::ignore_result(main_->hide(), "the test checks the window");
  app::assembly::on_second_instance(*app_, {"/usr/bin/plovarix-desktop", "--autostart=1", "x"}, "/tmp");
  EXPECT_TRUE(app_->window_state("main")->visible);
}

// ---- navigation guard ----

TEST(NavigationGuard, OnlyTheApplicationsOwnOrigin) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case c : {Case{"plovarix://localhost/index.html", true}, Case{"plovarix://localhost/", true},
                       Case{"plovarix://localhost:8080/a?b#c", true}, Case{"http://plovarix.localhost/x", true},
                       Case{"https://plovarix.localhost:99/file-search.html?q=1", true},
                       Case{"http://user:pw@plovarix.localhost/", true}, Case{"HTTP://PLOVARIX.LOCALHOST/", true},
                       Case{"ftp://plovarix.localhost/", false}, Case{"http://localhost/", false},
                       Case{"https://example.invalid/", false}, Case{"plovarix://other/", false},
                       Case{"plovarix:index.html", false}, Case{"about:blank", false}, Case{"not a url", false},
                       Case{"file:///etc/passwd", false}, Case{"http://plovarix.localhost.example/", false}}) {
    EXPECT_EQ(app::assembly::is_allowed_navigation_text(c.url), c.allowed) << c.url;
  }
}

// ---- setup hook ----

shell::Image tiny_icon() { return shell::Image{std::vector<std::uint8_t>(16 * 16 * 4, 0x80), 16, 16}; }

// Leftovers are purged first and the remaining services start after that, in this order. main is
// fitted before its always-on-top flag is cleared. The hook also opens the log file, so the tests
// that run it shut the log down at the end.
TEST_F(Desktop, SetupRunsItsStepsInOrder) {
  ASSERT_TRUE(app::setup::setup_application(*app_, {tiny_icon(), false}));
  EXPECT_EQ(recorder_.calls(),
            (std::vector<std::string>{"purge_image_stitch_pdf_sessions", "purge_pdf_to_image_sessions",
                                      "resume_clipboard_recording", "init_screen_picker_shortcut",
                                      "init_screenshot_state", "init_file_search", "apply_launcher_shortcut",
                                      "init_folder_state"}));
  auto tray = app_->tray_by_id("main-tray");
  ASSERT_TRUE(tray);
  // No "install_lang.txt" beside the test program: Chinese.
  EXPECT_EQ(item_texts(*tray->menu())[0], "显示主程序");
  EXPECT_EQ(ops("main"), (std::vector<std::string>{"set_min_size 720x480", "set_max_size none", "set_size 1400x887",
                                                   "center", "set_always_on_top false"}));
  EXPECT_TRUE(fs::exists(log_file()));
  base::log::shutdown();
}

// The second option asks for a hidden start. The hide comes last because the earlier steps work on
// main as usual, and the tray is there to bring the window back.
TEST_F(Desktop, SetupUnderAutostartHidesMainAgain) {
  ASSERT_TRUE(app::setup::setup_application(*app_, {tiny_icon(), true}));
  EXPECT_EQ(ops("main").back(), "hide");
  EXPECT_FALSE(app_->window_state("main")->visible);
  EXPECT_TRUE(app_->tray_by_id("main-tray"));
  EXPECT_EQ(recorder_.calls().back(), "init_folder_state");
  base::log::shutdown();
}

// A missing icon is an error that ends the setup. The purges have already run by then, but neither
// the tray nor the other services are started.
TEST_F(Desktop, SetupWithoutAWindowIconStopsBeforeTheServices) {
  EXPECT_FALSE(app::setup::setup_application(*app_, {std::nullopt, false}));
  EXPECT_FALSE(app_->tray_by_id("main-tray"));
  EXPECT_EQ(recorder_.calls(),
            (std::vector<std::string>{"purge_image_stitch_pdf_sessions", "purge_pdf_to_image_sessions"}));
  base::log::shutdown();
}

TEST_F(Desktop, SetupGoesOnWhenTheFitFailsAndPurgesLeftovers) {
  const fs::path tmp = fs::path(home_.path()) / "runtime";
  fs::create_directories(tmp / "plovarix-image-stitch-pdf/session/page");
  fs::create_directories(tmp / "plovarix-pdf-to-image");
  fs::create_directories(tmp / "kept");
  std::ofstream(tmp / "plovarix-pdf-to-image/1.png") << "x";
  // Puts the working purge functions back in place of the recording ones, so that real folders are
  // deleted. They remove their own two folders with all their content and leave "kept" alone.
  const auto real = app::services::stand_in_services();
  services_->purge_image_stitch_pdf_sessions = real.purge_image_stitch_pdf_sessions;
  services_->purge_pdf_to_image_sessions = real.purge_pdf_to_image_sessions;
  app_->set_faults("main", shell::HeadlessFaults{{"current_monitor"}});
  ASSERT_TRUE(app::setup::setup_application(*app_, {tiny_icon(), false}));
  EXPECT_FALSE(fs::exists(tmp / "plovarix-image-stitch-pdf"));
  EXPECT_FALSE(fs::exists(tmp / "plovarix-pdf-to-image"));
  EXPECT_TRUE(fs::exists(tmp / "kept"));
  EXPECT_EQ(recorder_.calls().back(), "init_folder_state");
  // The monitor is queried before the first sizing step, so a failure there leaves no half-fitted
  // window. The setup logs it and carries on with the rest.
  EXPECT_EQ(ops("main"), (std::vector<std::string>{"set_always_on_top false"}));
  base::log::shutdown();
  EXPECT_NE(read_text(log_file()).find("[WARN][native_runtime::runner] Unable to fit main window to monitor work "
                                       "area: simulated failure of current_monitor"),
            std::string::npos);
}

// ---- the assembly ----

TEST_F(Desktop, TheAssemblyRegistersItsPartsInOrder) {
  auto made = app::context::create_context(app::context::generated::embedded_front_end(),
                                           std::string(PLOVARIX_SOURCE_DIR) + "/resources/icons/plovarix-desktop.png");
  ASSERT_TRUE(made) << made.error();
  auto context = std::make_shared<const app::context::AppContext>(std::move(*made));
  shell::HeadlessOptions headless;
  headless.env = &home_.env();
  auto app = shell::HeadlessApp::create(headless);
  shell::AppSpec spec;
  app::assembly::AssemblyOptions options;
  options.services = services_;
  app::assembly::assemble(*app, spec, context, {"/usr/bin/plovarix-desktop"}, options);

  // The order is part of what is checked: a state that is added or moved in the assembly needs the
  // same change here.
  EXPECT_EQ(app->states().names(),
            (std::vector<std::string>{"WindowCornerRadiusState", "AutostartState", "ScreenPickerShortcutState",
                                      "FolderState", "LauncherState", "ScreenshotState", "FileSearchState",
                                      "Registry", "TranslationState", "OcrState", "DiskSpaceState",
                                      "ClipboardHistoryState", "MattingState", "TeleprompterRecognitionState",
                                      "MeetingRecognitionState"}));
  ASSERT_TRUE(app::services::tool_services_of(*app));
  EXPECT_EQ(&app::services::tool_services_of(*app)->env(), &home_.env());
  EXPECT_EQ(spec.info.identifier, "com.plovarix.desktop");
  EXPECT_EQ(spec.info.version, "3.4.0");
  EXPECT_EQ(spec.asset_scheme, "plovarix");
  EXPECT_TRUE(spec.dialog_plugin);
  EXPECT_EQ(spec.init_scripts, (std::vector<std::string>{std::string(app::assembly::dialog_init_script())}));
  EXPECT_TRUE(spec.global_shortcut_plugin);
  EXPECT_TRUE(spec.single_instance.has_value());
  EXPECT_TRUE(spec.invoke_handler && spec.on_window_event && spec.setup && spec.on_run_event);

  ASSERT_EQ(spec.windows.size(), 1u);
  const auto& main = spec.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "PlovArix Desktop");
  EXPECT_EQ(main.inner_size, (shell::LogicalSize{1100, 700}));
  EXPECT_EQ(main.min_inner_size, (shell::LogicalSize{720, 480}));
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.transparent);
  EXPECT_FALSE(main.resizable);
  EXPECT_TRUE(main.center);
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.devtools);

  auto page = spec.serve_asset("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime_type, "text/html");
  // The policy is attached to the page and not to other assets, as the JSON file below shows.
  ASSERT_TRUE(page->content_security_policy);
  EXPECT_TRUE(page->content_security_policy->starts_with("default-src 'self'; base-uri 'none'"));
  auto script = spec.serve_asset("/contributors.json");
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->content_security_policy);

  // A known window command can still be refused when it is not granted, and the error names it.
  // The last two checks differ from each other in more than the label: with the third field false,
  // even main is refused a command that the search bar may use.
  EXPECT_EQ(spec.authorize("plugin:window|set_title", {"main", "main", true}).error(),
            "Command plugin:window|set_title not allowed by ACL");
  EXPECT_TRUE(spec.authorize("plugin:window|minimize", {"main", "main", true}));
  EXPECT_TRUE(spec.authorize("plugin:event|listen", {"screenshot-toast", "screenshot-toast", true}));
  EXPECT_TRUE(spec.authorize("exists_path", {"file-search-bar", "file-search-bar", true}));
  EXPECT_FALSE(spec.authorize("exists_path", {"main", "main", false}));

  EXPECT_TRUE(spec.navigation_guard("plovarix://localhost/index.html"));
  EXPECT_FALSE(spec.navigation_guard("https://example.invalid/"));

  // Access is limited to the font folder: the font inside it may be served, but a file one level
  // up in the same data folder may not.
  const fs::path fonts = fs::path(home_.path()) / "data/PlovArix/custom-fonts";
  fs::create_directories(fonts);
  std::ofstream(fonts / "cn-bold.ttf") << "font";
  EXPECT_TRUE(spec.asset_protocol_allows(fonts / "cn-bold.ttf"));
  EXPECT_FALSE(spec.asset_protocol_allows(fonts.parent_path() / "output-location.json"));

  // The setup hook builds the tray from the context's icon.
  app->create_window("main");
  ASSERT_TRUE(spec.setup(*app));
  EXPECT_TRUE(app->tray_by_id("main-tray"));
  base::log::shutdown();
  // This app is separate from the fixture's, so TearDown doesn't stop it.
  app->stop_main_loop();
}

}  // namespace
