// The GTK backend on a display of its own: pages, the IPC transport, events,
// the navigation guard, storage, the microphone, the asset protocol, the
// single-instance hand-over and global hot keys. Each case drives the
// shell-gtk-driver program and reads what it reports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "payload/read.h"
#include "support/display.h"
#include "support/gui_process.h"

namespace {

using namespace std::chrono_literals;
using payload::Json;
using test_support::Finished;

const std::filesystem::path kDriver = std::filesystem::path(PLOVARIX_BINARY_DIR) / "tests/shell/gtk/shell-gtk-driver";

// GoogleTest builds a new fixture object for each case, so a case starts with its own display and
// home folder. Files written by one driver run are there for the next run inside the same case,
// and gone for other cases.
class ShellGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so env() does not dereference
    // an empty display_.
    auto display = test_support::TestDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
  }

  // Put together anew at each call: the display's variables first, then those of the temporary
  // home. Helper programs such as xdotool need this list too, or they would act on another display
  // than the driver.
  test_support::Environment env() const {
    auto out = display_->environment();
    for (auto& v : home_.environment()) out.push_back(v);
    return out;
  }

  // Runs one scenario from start to exit, with 30 seconds to do it. The checks are EXPECTs, so a
  // run that ends badly is marked as failed but its output still reaches the caller. A program
  // that could not be run gives an empty Finished, whose status may be unset. An empty value
  // passes no second argument at all, rather than an empty one.
  Finished run(const std::string& scenario, const std::string& value = {}) {
    std::vector<std::string> args{scenario};
    if (!value.empty()) args.push_back(value);
    auto finished = test_support::run_program(kDriver, args, env(), 30s);
    EXPECT_TRUE(finished) << (finished ? "" : finished.error());
    if (!finished) return {};
    EXPECT_FALSE(finished->timed_out);
    EXPECT_EQ(finished->done(), "ok") << testing::PrintToString(finished->lines);
    EXPECT_EQ(finished->glib_complaints(), std::vector<std::string>{}) << finished->errors;
    return *finished;
  }

  // Takes the text of the named RESULT line and parses it as JSON. A missing line or text that
  // does not parse records a failure and gives a null value, so read the first failure of a case
  // before the comparisons that follow it.
  static Json result_of(const Finished& f, const std::string& name = "scenario") {
    auto text = f.result(name);
    EXPECT_TRUE(text) << "no RESULT " << name << " line; output:\n" << testing::PrintToString(f.lines) << f.errors;
    if (!text) return nullptr;
    auto parsed = payload::parse_json(*text);
    EXPECT_TRUE(parsed) << *text;
    return parsed ? *parsed : Json();
  }

  std::unique_ptr<test_support::TestDisplay> display_;
  test_support::TempHome home_;
};

// Gives "0,1,2" and so on up to "255". The comma goes before each number but the first: i = 0 adds
// "0", i = 1 adds ",1".
std::string bytes_0_to_255() {
  std::string out;
  for (int i = 0; i < 256; ++i) out += (i ? "," : "") + std::to_string(i);
  return out;
}

TEST_F(ShellGui, PolicyHeaderAndTheIpcTransport) {
  const Json r = result_of(run("ipc"));
  // The listed inline script ran, the other did not: the header is enforced.
  EXPECT_EQ(r["listed"], true);
  EXPECT_EQ(r["unlistedRan"], false);
  // Only the start is compared, because what follows "sha256-" is a hash that changes with the
  // text of the listed script.
  EXPECT_TRUE(r["policyHeader"].get<std::string>().starts_with("default-src 'self'; script-src 'self' 'sha256-"));
  // The caller's label is the shell's record; JSON arguments and headers arrive as sent.
  EXPECT_EQ(r["echo"]["label"], "main");
  // The text holds what breaks JSON pasted carelessly into a page: a double quote, a closing
  // script tag, which ends an inline script wherever it stands, and U+2028, which older JavaScript
  // takes for a line end inside a string.
  EXPECT_EQ(r["echo"]["json"], (Json{{"a", 1}, {"text", "quote \" </script> \u2028"}}));
  EXPECT_EQ(r["echo"]["headers"]["x-one"], "1");  // names arrive in lower case
  EXPECT_EQ(r["unknown"], "Command nope_command not found");
  // Raw bodies with every byte value, and headers, arrive intact.
  EXPECT_EQ(r["raw"]["bytes"], bytes_0_to_255());
  EXPECT_EQ(r["raw"]["headers"]["x-two"], "two \"quoted\" value");
  // The type is asked for separately, since a plain array of numbers joined with commas would give
  // the same text as the buffer in the next check.
  EXPECT_EQ(r["bytesIsArrayBuffer"], true);
  EXPECT_EQ(r["bytes"], bytes_0_to_255());
  EXPECT_EQ(r["error"], "plain failure text");
  EXPECT_EQ(r["errorType"], "string");
  EXPECT_EQ(r["version"], "9.8.7");
  EXPECT_EQ(r["pluginUnknown"], "Command plugin:app|nothing not found");
  EXPECT_EQ(r["decorated"], false);
}

TEST_F(ShellGui, EventsReachListenersAndOnlyTheirTargets) {
  // One run prints two results: the default "scenario" line for the main window and an "other"
  // line for the second one.
  const auto finished = run("events");
  const Json main = result_of(finished);
  const Json other = result_of(finished, "other");
  const Json tricky{{"n", 1}, {"text", "quote \" ' </script> \u2028 \\ end"}};
  // Both handlers got the first event; the unlistened one nothing after.
  EXPECT_EQ(main["a"], Json::array({tricky}));
  // The numbers show who got what: the handlers of main end at 2, while the other window also has
  // 3 and 4. Whole arrays are compared, so a repeated, missing or reordered event fails as well.
  EXPECT_EQ(main["b"], Json::array({tricky, Json{{"n", 2}}}));
  // emit_to "other" (native and from the page) reached only that window.
  EXPECT_EQ(other, Json::array({tricky, Json{{"n", 2}}, Json{{"n", 3}}, Json{{"n", 4}}}));
}

TEST_F(ShellGui, NavigationsAwayAndNewWindowsAreRefused) {
  const auto finished = run("navigation");
  const Json r = result_of(finished);
  EXPECT_EQ(r["stayed"], true);
  EXPECT_EQ(r["opened"], false);
  // This line is compared as raw text without JSON parsing, hence "1" and not the number 1.
  EXPECT_EQ(finished.result("windows"), "1");
}

// The two runs are separate processes that share only the home folder and the display, so the
// value can't come from the memory of the first one. The write has to come first, and its own
// result is checked so that a failed write isn't taken for a failed read.
TEST_F(ShellGui, LocalStorageSurvivesARestart) {
  EXPECT_EQ(result_of(run("storage-write", "kept-value")), "kept-value");
  EXPECT_EQ(result_of(run("storage-read")), "kept-value");
}

TEST_F(ShellGui, MicrophoneWithoutAPromptCameraRefused) {
  const Json r = result_of(run("media"));
  EXPECT_EQ(r["audioTracks"], 1) << r.dump();
  // NotAllowedError is the name a browser gives a refused media request. Nobody is there to answer
  // a prompt, so a shell that asked would not get this far with an audio track.
  EXPECT_EQ(r["video"], "NotAllowedError") << r.dump();
}

TEST_F(ShellGui, AssetProtocolServesOnlyTheCustomFontsFolder) {
  namespace fs = std::filesystem;
  const fs::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!fs::exists(font)) GTEST_SKIP() << "no test font on this machine";
  const fs::path data = fs::path(home_.path()) / "data";
  const fs::path fonts = data / "PlovArix/custom-fonts";
  // This also creates the PlovArix folder above custom-fonts, which the copy to outside.ttf needs.
  fs::create_directories(fonts / "nested");
  fs::copy_file(font, fonts / "nested/en-regular.ttf");
  fs::copy_file(font, data / "PlovArix/outside.ttf");
  // The link's own path lies inside the permitted folder and only its target lies outside, so a
  // check of the path as written would let it through.
  fs::create_symlink(data / "PlovArix/outside.ttf", fonts / "link.ttf");
  // All five paths lead to the same font data, so a refusal can only come from where the path
  // leads and not from a missing or broken file. The ".." path is joined as text to keep the dots
  // in what the page asks for.
  const Json paths{{"inside", (fonts / "nested/en-regular.ttf").string()},
                   {"dataFolder", (data / "PlovArix/outside.ttf").string()},
                   {"elsewhere", font.string()},
                   {"symlinkOut", (fonts / "link.ttf").string()},
                   {"dotDot", (fonts.string() + "/../outside.ttf")}};
  const Json r = result_of(run("fonts", paths.dump()));
  EXPECT_EQ(r, (Json{{"inside", "loaded"},
                     {"dataFolder", "refused"},
                     {"elsewhere", "refused"},
                     {"symlinkOut", "refused"},
                     {"dotDot", "refused"}}));
}

TEST_F(ShellGui, ASecondLaunchHandsItsArgumentsOver) {
  auto first = test_support::Running::start(kDriver, {"handover"}, env());
  ASSERT_TRUE(first) << first.error();
  // The second launch must wait for this. Started earlier, it could become the primary instance
  // itself and there would be nobody to hand over to.
  auto primary = first->ready(20s);
  ASSERT_TRUE(primary) << primary.error();
  // "x y" has a space in it to show that arguments travel as separate items: joined and split
  // again they would arrive as five instead of four.
  auto second = test_support::run_program(kDriver, {"handover", "--autostart", "x y"}, env(), 20s);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->status->code, 0) << second->errors;
  EXPECT_TRUE(second->lines.empty());  // it never became an application
  auto handed = first->result("handover", 10s);
  ASSERT_TRUE(handed) << handed.error();
  auto parsed = payload::parse_json(*handed);
  ASSERT_TRUE(parsed);
  // The program's own path is handed over as the first item, like argv[0], so a receiver has to
  // step over it.
  EXPECT_EQ((*parsed)["arguments"], (Json::array({kDriver.string(), "handover", "--autostart", "x y"})));
  // The folder depends on where the tests are started, so only its presence is checked.
  EXPECT_FALSE((*parsed)["cwd"].get<std::string>().empty());
  const auto finished = first->finish(10s);
  EXPECT_EQ(finished.status->code, 0);
  EXPECT_EQ(finished.done(), "ok");
  EXPECT_EQ(finished.glib_complaints(), std::vector<std::string>{}) << finished.errors;
}

TEST_F(ShellGui, TheTrayRegistersWithTheWatcherOnTheBus) {
  const auto finished = run("tray");
  EXPECT_EQ(finished.result("tray"), "created") << testing::PrintToString(finished.lines) << finished.errors;
  auto registered = finished.result("tray-registered");
  ASSERT_TRUE(registered) << testing::PrintToString(finished.lines);
  EXPECT_NE(registered->find("/org/ayatana/NotificationItem/"), std::string::npos) << *registered;
  // Compared as raw text, so the order of the menu entries and even the spacing count.
  EXPECT_EQ(finished.result("tray-menu"), "[\"show\",\"clipboard-toggle\",\"quit\"]");
  // The indicator finds its icon folder in the icon search path, so its own
  // search of that list never runs past the end.
  EXPECT_EQ(finished.result("tray-icon-search-path"), "1");
}

// The session bus normally admits only its owner; on one that admits
// everybody, the hand-over still refuses a peer of another user, both ways.
TEST(ShellGuiOtherUser, APeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a second process as another user";
  test_support::DisplayOptions options;
  options.bus_for_every_user = true;
  auto display = test_support::TestDisplay::start(options);
  ASSERT_TRUE(display) << display.error();
  test_support::TempHome home;
  // There is no fixture here, because the display needs other options, so the environment is
  // joined by hand in the same way as ShellGui::env().
  auto env = (*display)->environment();
  for (auto& v : home.environment()) env.push_back(v);
  auto first = test_support::Running::start(kDriver, {"handover"}, env);
  ASSERT_TRUE(first) << first.error();
  auto primary = first->ready(20s);
  ASSERT_TRUE(primary) << primary.error();

  // The other user gets the same display and bus, but not the temporary home of the user who runs
  // the test.
  auto stranger = (*display)->environment();
  stranger.emplace_back("HOME", "/");
  // setpriv wants to be told what to do with the supplementary groups when the group id changes;
  // clearing them also drops those of root.
  const std::vector<std::string> as_nobody{"--reuid=65534", "--regid=65534", "--clear-groups"};
  auto args = as_nobody;
  args.insert(args.end(), {kDriver.string(), "handover"});
  auto second = test_support::run_program("setpriv", args, stranger, 20s);
  ASSERT_TRUE(second) << second.error();
  // An accepted hand-over ends with 0, as in the case above, so the exit code alone tells a
  // refusal from a success.
  EXPECT_EQ(second->status->code, 1);
  EXPECT_NE(second->errors.find("belongs to another user; not handing over"), std::string::npos) << second->errors;

  args = as_nobody;
  // Calls the bus method directly, without the driver on the calling side. The check before this
  // one covers the launcher refusing a foreign primary; this one covers the primary refusing a
  // foreign caller.
  args.insert(args.end(), {"gdbus", "call", "--session", "--dest", "com.plovarix.shelltest", "--object-path",
                           "/com/plovarix/shelltest/instance", "--method",
                           "com.plovarix.desktop.SingleInstance.Handover", "['x']", "/"});
  auto direct = test_support::run_program("setpriv", args, stranger, 20s);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_NE(direct->status->code, 0);
  EXPECT_NE(direct->errors.find("AccessDenied: the caller belongs to another user"), std::string::npos)
      << direct->errors;

  // The first hand-over that arrives is our own user's, given after both.
  EXPECT_TRUE(first->alive());
  auto ours = test_support::run_program(kDriver, {"handover", "ours"}, env, 20s);
  ASSERT_TRUE(ours) << ours.error();
  auto handed = first->result("handover", 10s);
  ASSERT_TRUE(handed) << handed.error();
  auto parsed = payload::parse_json(*handed);
  ASSERT_TRUE(parsed) << *handed;
  // Had one of the refused calls got through, the list would be just "x", or would lack "ours".
  EXPECT_EQ((*parsed)["arguments"], (Json::array({kDriver.string(), "handover", "ours"})));
  const auto finished = first->finish(10s);
  EXPECT_EQ(finished.glib_complaints(), std::vector<std::string>{}) << finished.errors;
}

TEST_F(ShellGui, MessageBoxesDestroyedWithoutAResponseAnswerAsDismissed) {
  const auto finished = run("dialogs-gone");
  // run() gives an empty Finished when the driver could not be run, so the status is checked
  // before it is read.
  ASSERT_TRUE(finished.status.has_value());
  EXPECT_EQ(finished.status->code, 0) << finished.errors;
  EXPECT_EQ(finished.result("main-window"), "destroyed");
  // Each box has to answer with its own negative choice, here "No" and below "Cancel". A box that
  // went away without any answer would leave its RESULT line out.
  EXPECT_EQ(finished.result("dialog-with-parent"), "No");
  EXPECT_EQ(finished.result("dialog-at-exit"), "Cancel");
}

TEST_F(ShellGui, GlobalHotKeyPressAndRelease) {
  auto app = test_support::Running::start(kDriver, {"hotkey"}, env());
  ASSERT_TRUE(app) << app.error();
  // Each call takes the next "hotkey" line, so the order of the calls below is the order the
  // driver must report in. A failure comes back as its error text, which then shows up in the
  // comparison.
  auto hotkey = [&](std::chrono::milliseconds limit) {
    auto said = app->result("hotkey", limit);
    return said ? *said : said.error();
  };
  // The longer limit covers the start of the program. The key may only be sent once this has
  // arrived, as an earlier press would find no registration.
  ASSERT_EQ(hotkey(20s), "registered");
  EXPECT_EQ(hotkey(5s), "twice refused");
  // xdotool's key command presses and releases, so this single call has to produce both lines
  // below.
  auto key = test_support::run_program("xdotool", {"key", "ctrl+shift+F9"}, env(), 10s);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(hotkey(5s), "pressed");
  EXPECT_EQ(hotkey(5s), "released");
  const auto finished = app->finish(10s);
  EXPECT_EQ(finished.status->code, 0);
  EXPECT_EQ(finished.done(), "ok");
  EXPECT_EQ(finished.glib_complaints(), std::vector<std::string>{}) << finished.errors;
}

TEST_F(ShellGui, MonitorsCarryTheirRandrNamesAndTheDesktopDpi) {
  const std::string on = "DISPLAY=" + display_->display();
  // A monitor is given as width/millimetres x height/millimetres + x + y, and "none" ties it to no
  // output. The two stand side by side, each 960 by 1040 pixels, the right one starting at x =
  // 960. DISPLAY is repeated before each command because std::system passes on the test's own
  // environment, not env().
  const std::string setup = on + " xrandr --setmonitor LEFT-0 960/254x1040/286+0+0 none && " + on +
                            " xrandr --setmonitor RIGHT-0 960/254x1040/286+960+0 none && echo 'Xft.dpi: 144' | " +
                            on + " xrdb -merge";
  ASSERT_EQ(std::system(setup.c_str()), 0);
  const Json r = result_of(run("monitors"));
  ASSERT_TRUE(r.is_array()) << r;
  std::map<std::string, Json> by_name;
  // Keyed by name, so the order in which the driver lists the monitors does not matter.
  for (const auto& m : r) by_name[m["name"].get<std::string>()] = m;
  ASSERT_TRUE(by_name.contains("LEFT-0")) << r;
  ASSERT_TRUE(by_name.contains("RIGHT-0")) << r;
  // Without a panel the work area is the whole monitor, in root pixels.
  EXPECT_EQ(by_name["RIGHT-0"]["workArea"], Json::array({960, 0, 960, 1040}));
  // 96 dpi counts as scale 1, so the 144 set through Xft.dpi gives 144 / 96 = 1.5.
  EXPECT_EQ(by_name["LEFT-0"]["scale"], 1.5);
}

}  // namespace
