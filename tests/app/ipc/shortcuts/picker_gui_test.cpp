// The picker and the shortcuts on a display of their own (1920x1080, with
// openbox as window manager): the commands reading the real screen, another
// program's grab seen from the page of the real program, and the default
// shortcut opening the overlay over the whole screen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "app/ipc/bodies/desktop_services.h"
#include "app/ipc/harness.h"
#include "app/services/services.h"
#include "os/process.h"
#include "payload/read.h"
#include "shell/shortcuts.h"
#include "support/display.h"
#include "support/eventually.h"
#include "support/gui_process.h"
#include "support/x11_probe.h"
#include "tray_watcher.h"

#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using ipc_test::Harness;
using ipc_test::json_of;
using payload::Json;

const std::filesystem::path kProgram = std::filesystem::path(PLOVARIX_BINARY_DIR) / "plovarix-desktop";
constexpr char kMainTitle[] = "PlovArix Desktop";
constexpr char kOverlayTitle[] = "PlovArix Screen Picker";

// One display with its window manager serves all the tests, while home_ is new for each. The first
// test drives the commands inside this process through the harness; the others start the real
// program on the same display and watch it from outside.
class PickerGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display = test_support::TestDisplay::start({.width = 1920, .height = 1080, .window_manager = true});
    ASSERT_TRUE(display) << display.error();
    display_ = display->release();
    // A plain root colour gives the colour samples a known answer: 0A, 7F and FF are 10, 127 and
    // 255, which the first test expects as hex, as rgb text and as single pixel values.
    auto root = run("xsetroot", {"-solid", "#0A7FFF"});
    ASSERT_TRUE(root.find("failed") == std::string::npos);
  }
  static void TearDownTestSuite() {
    delete display_;
  }

  // The standard output of a short program on the display.
  static std::string run(const std::string& program, std::vector<std::string> args) {
    return display_->run(program, std::move(args));
  }

  test_support::Environment env() const {
    auto out = display_->environment();
    for (auto& v : home_.environment()) out.push_back(v);
    return out;
  }

  static inline test_support::TestDisplay* display_ = nullptr;
  test_support::TempHome home_;
};

TEST_F(PickerGui, CommandsReadThisScreenAndDriveTheOverlay) {
  // The commands find the screen through the application's Env.
  home_.set("DISPLAY", display_->display());
  // The harness takes the address of the fixture's Env. home_ outlives this local object, so the
  // pointer stays good until the harness is gone.
  Harness h(true, "/nonexistent/plovarix-test-data", &home_.env());
  auto call = [&h](const std::string& command, Json args = Json::object()) {
    return json_of(h.call("main", command, std::move(args)).response);
  };
  // The same text is expected twice: as the answer of the bounds command and later as the payload
  // of the event that announces a reused overlay.
  const std::string bounds = R"({"x":0,"y":0,"width":1920,"height":1080})";
  EXPECT_EQ(call("screen_picker_bounds"), bounds);

  // This point lies close to the corner on purpose. A square of 21 pixels centred on 5 would begin
  // at -5, outside the screen, yet the answer must keep its full size.
  auto sample = payload::parse_json(call("screen_color_sample", {{"x", 5}, {"y", 5}}));
  ASSERT_TRUE(sample);
  EXPECT_EQ((*sample)["width"], 21);
  EXPECT_EQ((*sample)["height"], 21);
  // Three values for each pixel, red, green and blue: 21 * 21 * 3 = 1323.
  ASSERT_EQ((*sample)["pixels"].size(), 1323u);
  EXPECT_EQ((*sample)["hex"], "#0A7FFF");
  EXPECT_EQ((*sample)["rgb"], "rgb(10, 127, 255)");
  // Around (300, 300) the whole square lies on the screen, so even its first pixel must show the
  // root colour. Near the edges only the colour of the asked point is checked.
  auto inside = payload::parse_json(call("screen_color_sample", {{"x", 300}, {"y", 300}}));
  ASSERT_TRUE(inside);
  EXPECT_EQ((*inside)["pixels"][0], 10);
  EXPECT_EQ((*inside)["pixels"][1], 127);
  EXPECT_EQ((*inside)["pixels"][2], 255);
  // The outermost point of the screen must still give its own colour, although most of its
  // surroundings lie outside.
  auto corner = payload::parse_json(call("screen_color_sample", {{"x", 0}, {"y", 0}}));
  ASSERT_TRUE(corner);
  EXPECT_EQ((*corner)["hex"], "#0A7FFF");

  // First opening: built, placed over the screen, shown and focused; no event.
  EXPECT_EQ(call("open_screen_color_picker"), "null");
  auto overlay = h.app().window_state("color-picker-overlay");
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(overlay->visible);
  EXPECT_TRUE(overlay->focused);
  EXPECT_EQ(overlay->title, kOverlayTitle);
  EXPECT_FALSE(overlay->decorated);
  EXPECT_FALSE(overlay->resizable);
  EXPECT_FALSE(overlay->shadow);
  EXPECT_TRUE(overlay->always_on_top);
  EXPECT_EQ(overlay->size, (shell::LogicalSize{1920, 1080}));
  EXPECT_EQ(overlay->position, (shell::LogicalPosition{0, 0}));
  EXPECT_EQ(h.app().get_webview("color-picker-overlay") != nullptr, true);
  // The operations are a running log of what was done to main. One opening has added one
  // "minimize"; the later check counts on this start.
  EXPECT_EQ(h.app().window_state("main")->operations, std::vector<std::string>{"minimize"});
  EXPECT_TRUE(h.app().events().empty());

  // Second opening: reused and announced with the bounds.
  EXPECT_EQ(call("open_screen_color_picker"), "null");
  // The list was empty after the first opening, so this single event belongs to the second one. It
  // has no target window, unlike an event addressed to main alone.
  auto events = h.app().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "screen-picker-opened");
  EXPECT_EQ(events[0].target, std::nullopt);
  EXPECT_EQ(events[0].payload_json, bounds);

  // Closing hides the overlay (kept) and shows main.
  EXPECT_EQ(call("close_screen_color_picker"), "null");
  EXPECT_FALSE(h.app().window_state("color-picker-overlay")->visible);
  // The log now holds one "minimize" for each of the two openings, followed by the three steps of
  // closing. The order matters: main is restored before it is shown and focused.
  EXPECT_EQ(h.app().window_state("main")->operations,
            (std::vector<std::string>{"minimize", "minimize", "unminimize", "show", "set_focus"}));

  // The picker's key, once registered, runs the same opening.
  auto services = app::services::stand_in_services();
  app::ipc::bodies::install_shortcut_services(services);
  services.init_screen_picker_shortcut(h.app());
  // Closing left the overlay hidden, so if it becomes visible again, the key press did it. The
  // wait allows for a handler that finishes after press_hotkey has returned.
  ASSERT_TRUE(h.app().press_hotkey({shell::Hotkey::kControl | shell::Hotkey::kShift, XK_c}, shell::HotkeyState::Pressed));
  EXPECT_TRUE(test_support::eventually([&] { return h.app().window_state("color-picker-overlay")->visible; }, 2s));
}

// The page of the real program asks about a key that another program holds.
constexpr char kShortcutScenario[] = R"JS(
const ipc = window.__PLOVARIX_IPC__;
const ask = async (command, args) => { try { return await ipc.invoke(command, args); } catch (e) { return "error " + e; } };
const out = {};
out.picker = await ask("get_screen_picker_shortcut", {});
out.taken = await ask("check_global_shortcut", { shortcut: "Alt+F7" });
out.free = await ask("check_global_shortcut", { shortcut: "Alt+F6" });
out.own = await ask("check_global_shortcut", { shortcut: "Ctrl+Shift+C" });
out.inputMethod = await ask("check_global_shortcut", { shortcut: "Shift+Space" });
out.refused = await ask("set_screen_picker_shortcut", { shortcut: "Alt+F7" });
out.insisted = await ask("set_screen_picker_shortcut", { shortcut: "Alt+F7", allowConflict: true });
out.back = await ask("set_screen_picker_shortcut", { shortcut: "Ctrl+Shift+C" });
out.off = await ask("set_global_shortcuts_enabled", { value: false });
out.released = await ask("check_global_shortcut", { shortcut: "Ctrl+Shift+C" });
out.status = await ask("shortcut_registration_status", {});
return out;
)JS";

TEST_F(PickerGui, AKeyHeldByAnotherProgramIsInUse) {
  // The other program must own Alt+F7 before the page asks about it, and it keeps the key only as
  // long as this child lives, so it is started first and held to the end of the test.
  auto holder = test_support::hold_key_grab(PLOVARIX_GRAB_CLIENT, display_->environment(), {"F7", "alt"});
  ASSERT_TRUE(holder) << holder.error();

  auto run = test_support::run_program(PLOVARIX_DESKTOP_DRIVER, {"script", kShortcutScenario}, env(), 30s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->done(), "ok") << testing::PrintToString(run->lines);
  EXPECT_EQ(run->glib_complaints(), std::vector<std::string>{}) << run->errors;
  auto text = run->result("scenario");
  ASSERT_TRUE(text) << testing::PrintToString(run->lines) << run->errors;
  auto result = payload::parse_json(*text);
  ASSERT_TRUE(result) << *text;
  const Json& out = *result;
  EXPECT_EQ(out["picker"]["registered"], "Ctrl+Shift+C") << out.dump();
  EXPECT_EQ(out["picker"]["error"], false);
  EXPECT_EQ(out["taken"], "error shortcut:in-use");
  // A null answer means that the shortcut can be had; a refusal arrives as a thrown error, which
  // the script turns into text beginning with "error".
  EXPECT_EQ(out["free"], nullptr);
  // The picker's own registration counts as a use too: the check does not tell the program's own
  // keys from those of others.
  EXPECT_EQ(out["own"], "error shortcut:in-use");
  EXPECT_EQ(out["inputMethod"], "error shortcut:input-method");
  EXPECT_EQ(out["refused"], "error shortcut:in-use");
  // With allowConflict the key refused just before is stored after all. It becomes the value, but
  // the other program still holds it, so nothing is registered and the error flag is set.
  EXPECT_EQ(out["insisted"].dump(),
            R"({"default":"Ctrl+Shift+C","enabled":true,"error":true,"registered":null,"value":"Alt+F7"})");
  // The default key was in use in the earlier check, but the picker gave it up when it changed to
  // Alt+F7, so it can be set again without allowConflict.
  EXPECT_EQ(out["back"]["registered"], "Ctrl+Shift+C");
  EXPECT_EQ(out["off"], false);
  // The same question was answered with in-use while the picker held the key. Null here shows that
  // switching off really released it.
  EXPECT_EQ(out["released"], nullptr);
  EXPECT_EQ(out["status"], false);
  EXPECT_EQ(run->status->code, 0);
}

// The page switches global shortcuts off; another program then takes the key
// the picker held, and switching on again finds it taken. Hiding main tells
// the test that the start-up is over.
constexpr char kReleaseScenario[] = R"JS(
const ipc = window.__PLOVARIX_IPC__;
const ask = async (command, args) => { try { return await ipc.invoke(command, args); } catch (e) { return "error " + e; } };
const out = {};
out.before = await ask("get_screen_picker_shortcut", {});
out.hidden = await ask("hide_main_window", {});
out.off = await ask("set_global_shortcuts_enabled", { value: false });
out.takenElsewhere = false;
for (let i = 0; i < 50 && !out.takenElsewhere; i++) {
  out.takenElsewhere = (await ask("check_global_shortcut", { shortcut: "Ctrl+Shift+C" })) === "error shortcut:in-use";
  if (!out.takenElsewhere) await new Promise((r) => setTimeout(r, 200));
}
// Switched on again, the picker finds its key held by the other program.
out.on = await ask("set_global_shortcuts_enabled", { value: true });
out.after = await ask("get_screen_picker_shortcut", {});
return out;
)JS";

// Page and test take turns without a direct channel. The page hides main, which the test sees on
// the display; the test then has another program grab the key, which the page notices by asking
// repeatedly. Only then does the page switch shortcuts on again and meet the conflict.
TEST_F(PickerGui, SwitchedOffTheKeyIsFreeForAnotherProgram) {
  test_support::X11Probe probe = std::move(*test_support::X11Probe::open(display_->display()));
  // Main only hides while a notification area shows the tray.
  auto watcher = test_support::TrayWatcher::start(display_->bus_address());
  ASSERT_TRUE(watcher) << watcher.error();
  // Started without waiting for its end, because the test has to act while the script is still
  // running; finish() collects the results later.
  auto app = test_support::Running::start(PLOVARIX_DESKTOP_DRIVER, {"script", kReleaseScenario}, env());
  ASSERT_TRUE(app) << app.error();
  auto main = probe.wait_for_window(kMainTitle, true, 20000);
  ASSERT_TRUE(main);
  // Here the wait is for main to stop being viewable. Trying for the key before this could take it
  // ahead of the start-up's own registration and spoil the "before" answer.
  ASSERT_TRUE(probe.wait_viewable(*main, false, 20000)) << "main was not hidden";
  // Refused while the program still holds the key; the page's own checks
  // hold it for a moment too, so a refusal is tried again.
  std::optional<os::Child> holder;
  test_support::eventually(
      [&] {
        auto child =
            test_support::hold_key_grab(PLOVARIX_GRAB_CLIENT, display_->environment(), {"c", "control", "shift"});
        if (child) holder.emplace(std::move(*child));
        return holder.has_value();
      },
      10s);
  // Not an assertion that ends the test: the page gives up after 50 checks in any case, and its
  // results below help to explain a failure.
  EXPECT_TRUE(holder) << "ctrl+shift+c stayed held";
  auto finished = app->finish(30s);
  EXPECT_EQ(finished.done(), "ok") << testing::PrintToString(finished.lines);
  EXPECT_EQ(finished.glib_complaints(), std::vector<std::string>{}) << finished.errors;
  auto text = finished.result("scenario");
  ASSERT_TRUE(text) << testing::PrintToString(finished.lines) << finished.errors;
  auto result = payload::parse_json(*text);
  ASSERT_TRUE(result) << *text;
  const Json& out = *result;
  EXPECT_EQ(out["before"]["registered"], "Ctrl+Shift+C") << out.dump();
  EXPECT_EQ(out["hidden"], nullptr);
  EXPECT_EQ(out["off"], false);
  // The page asks up to 50 times with 200 ms between, so it leaves the other program at least
  // about 10 seconds to get the key.
  EXPECT_EQ(out["takenElsewhere"], true);
  // The switch itself succeeds although a key could not be had; the failure shows only in the
  // picker's own state, checked next.
  EXPECT_EQ(out["on"], true);
  EXPECT_EQ(out["after"]["registered"], nullptr) << out.dump();
  EXPECT_EQ(out["after"]["error"], true);
}

TEST_F(PickerGui, TheShortcutOpensTheOverlayOverTheScreenAndIconifiesMain) {
  test_support::X11Probe probe = std::move(*test_support::X11Probe::open(display_->display()));
  auto app = test_support::Running::start(kProgram, {}, env());
  ASSERT_TRUE(app) << app.error();
  auto main = probe.wait_for_window(kMainTitle, true, 20000);
  ASSERT_TRUE(main);
  // The grab is made by the start-up right after main appears.
  std::optional<std::uint64_t> overlay;
  // An early press can come before the grab and be lost, so it is repeated. The loop stops at the
  // first sight of the overlay, since another press would run the opening again.
  for (int i = 0; i < 20 && !overlay; ++i) {
    ASSERT_NE(run("xdotool", {"key", "ctrl+shift+c"}), "failed");
    overlay = probe.wait_for_window(kOverlayTitle, true, 1000);
  }
  ASSERT_TRUE(overlay) << "no overlay after ctrl+shift+c";
  std::optional<test_support::X11WindowInfo> info;
  // A window manager may still move or resize a window after it is mapped, so the geometry is
  // polled. The result of the wait is not used: the separate checks below show which value was
  // wrong.
  test_support::eventually(
      [&] {
        info = probe.info(*overlay);
        return info && info->width == 1920 && info->height == 1080 && info->x == 0 && info->y == 0;
      },
      5s);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->x, 0);
  EXPECT_EQ(info->y, 0);
  EXPECT_EQ(info->width, 1920);
  EXPECT_EQ(info->height, 1080);
  EXPECT_EQ(probe.decorated(*overlay), false);
  const std::string overlay_id = std::to_string(*overlay);
  std::string states;
  // The window manager sets these states in its own time, so the property is read until "above"
  // appears. The last text read is kept for the failure message.
  test_support::eventually(
      [&] {
        states = run("xprop", {"-id", overlay_id, "_NET_WM_STATE"});
        return states.find("_NET_WM_STATE_ABOVE") != std::string::npos;
      },
      5s);
  EXPECT_NE(states.find("_NET_WM_STATE_ABOVE"), std::string::npos) << states;
  EXPECT_NE(states.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << states;

  std::string main_state;
  test_support::eventually(
      [&] {
        // Iconic is the state of a minimized window. A window that was merely hidden would be
        // withdrawn instead, so this tells the two apart.
        main_state = run("xprop", {"-id", std::to_string(*main), "WM_STATE"});
        return main_state.find("Iconic") != std::string::npos;
      },
      5s);
  EXPECT_NE(main_state.find("window state: Iconic"), std::string::npos) << main_state;
  EXPECT_TRUE(app->alive());
}

}  // namespace
