// The capture shortcut in the real program on a display of its own (openbox):
// Alt+Q grabbed at start-up starts a capture; a key that
// another program grabbed is saved but reported as a conflict.
#include <gtest/gtest.h>

#include <thread>

#include "os/process.h"
#include "payload/read.h"
#include "support/display.h"
#include "support/eventually.h"
#include "support/gui_process.h"
#include "support/x11_probe.h"

namespace {

using namespace std::chrono_literals;
using payload::Json;

const std::filesystem::path kProgram = std::filesystem::path(PLOVARIX_BINARY_DIR) / "plovarix-desktop";
constexpr char kMainTitle[] = "PlovArix Desktop";
constexpr char kCaptureTitle[] = "PlovArix Screenshot";

// The display and the window manager are static, so they start once and serve the whole suite.
// home_ is an ordinary member, so a test begins with a fresh home and the shortcut that one test
// saves does not reach the next.
class CaptureShortcutGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display = test_support::TestDisplay::start({.width = 1280, .height = 800});
    ASSERT_TRUE(display) << display.error();
    // The display has to outlive the single tests, so ownership passes to a raw static pointer
    // that TearDownTestSuite deletes.
    display_ = display->release();
    os::SpawnOptions wm;
    wm.program = "openbox";
    wm.env_set = display_->environment();
    auto started = os::spawn(wm);
    ASSERT_TRUE(started) << started.error();
    window_manager_ = new os::Child(std::move(*started));
    // A successful spawn only means that the process exists. A running window manager announces
    // itself by this property on the root window, so the tests wait for it; otherwise the first
    // windows could appear with nobody managing them.
    ASSERT_TRUE(test_support::eventually(
        [] { return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos; },
        5s))
        << "openbox did not start";
  }
  static void TearDownTestSuite() {
    // The window manager is a client of the display, so it goes first. After a set-up that stopped
    // early the pointers are still null, and deleting null does nothing.
    delete window_manager_;
    delete display_;
  }
  static std::string run(const std::string& program, std::vector<std::string> args) {
    auto out = os::run_with_deadline({.program = program, .args = std::move(args), .env_set = display_->environment()},
                                     10s);
    // No start, a missed deadline and a non-zero exit all become this one word. The xprop poll
    // above then finds no "window id" and tries again, while the xdotool call below asserts
    // against the word itself.
    if (!out || !out->status || !out->status->success()) return "failed";
    return out->stdout_bytes;
  }
  test_support::Environment env() const {
    auto out = display_->environment();
    for (auto& v : home_.environment()) out.push_back(v);
    return out;
  }

  static inline test_support::TestDisplay* display_ = nullptr;
  static inline os::Child* window_manager_ = nullptr;
  test_support::TempHome home_;
};

TEST_F(CaptureShortcutGui, AltQStartsACapture) {
  test_support::X11Probe probe = std::move(*test_support::X11Probe::open(display_->display()));
  auto app = test_support::Running::start(kProgram, {}, env());
  ASSERT_TRUE(app) << app.error();
  auto main = probe.wait_for_window(kMainTitle, true, 20000);
  ASSERT_TRUE(main);
  // The capture window is made by the first capture (its page never reports
  // ready, so it stays unmapped). The grab is made by the start-up right
  // after main appears.
  EXPECT_FALSE(probe.wait_for_window(kCaptureTitle, false, 500));
  std::optional<std::uint64_t> capture;
  // A press made before the grab exists is lost, so the key is sent again, up to 20 times with a
  // wait of up to one second after each. The check before the loop makes sure the window was not
  // there without a press.
  for (int i = 0; i < 20 && !capture; ++i) {
    ASSERT_NE(run("xdotool", {"key", "alt+q"}), "failed");
    capture = probe.wait_for_window(kCaptureTitle, false, 1000);
  }
  EXPECT_TRUE(capture) << "no capture after alt+q";
  // The window alone is not enough: a program that died while capturing would fail here.
  EXPECT_TRUE(app->alive());
}

// The page of the real program changes the capture shortcut.
constexpr char kConflictScenario[] = R"JS(
const ipc = window.__PLOVARIX_IPC__;
const ask = async (request) => {
  try { return await ipc.invoke("quick_screenshot", { request }); } catch (e) { return "error " + e; }
};
const out = {};
out.before = await ask({ action: "preferences" });
out.taken = await ask({ action: "set-shortcut", shortcut: "Alt+F7" });
out.after = await ask({ action: "preferences" });
out.back = await ask({ action: "set-shortcut", shortcut: "Alt+Q" });
return out;
)JS";

TEST_F(CaptureShortcutGui, AKeyGrabbedByAnotherProgramIsAConflict) {
  // The holder takes Alt+F7 before the program starts and keeps it until its standard input ends,
  // so the variable must stay in scope for the whole run.
  auto holder = test_support::hold_key_grab(PLOVARIX_GRAB_CLIENT, display_->environment(), {"F7", "alt"});
  ASSERT_TRUE(holder) << holder.error();

  auto run = test_support::run_program(PLOVARIX_DESKTOP_DRIVER, {"script", kConflictScenario}, env(), 30s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->done(), "ok") << testing::PrintToString(run->lines);
  EXPECT_EQ(run->glib_complaints(), std::vector<std::string>{}) << run->errors;
  auto text = run->result("scenario");
  ASSERT_TRUE(text) << testing::PrintToString(run->lines) << run->errors;
  auto result = payload::parse_json(*text);
  ASSERT_TRUE(result) << *text;
  const Json& out = *result;
  EXPECT_EQ(out["before"]["registered"], "Alt+Q") << out.dump();
  // The whole answer is compared as text: the wanted key is kept in "shortcut" while "registered"
  // is null, so saved and active are separate facts.
  EXPECT_EQ(out["taken"].dump(),
            R"({"error":"screenshot:shortcut-conflict","history":false,"registered":null,"shortcut":"Alt+F7"})");
  // The conflict is part of the stored state, and a later reading reports it just as the reply to
  // the change did.
  EXPECT_EQ(out["after"], out["taken"]);
  // A conflict is not final: choosing a free key registers it and clears the error.
  EXPECT_EQ(out["back"]["registered"], "Alt+Q");
  EXPECT_EQ(out["back"]["error"], nullptr);
}

}  // namespace
