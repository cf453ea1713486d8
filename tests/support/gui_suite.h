#pragma once
// The fixture of the suites that drive the real program with the probe
// pages: one display for the whole suite, the program started per test over
// a temporary home, steps sent to a page through its probe runner's files
// ("plovarix-probe-<role>.json" in TMPDIR, answered in "...-result.json"),
// and an end that fails the test on a GLib CRITICAL or WARNING of the
// program.
//
// A suite picks its display in its own SetUpTestSuite:
//   static void SetUpTestSuite() { start_display({.display = {.window_manager = true}}); }
//   static void TearDownTestSuite() { stop_display(); }
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "payload/json.h"
#include "support/display.h"
#include "support/gui_process.h"
#include "support/temp_home.h"
#include "support/wayland_session.h"
#include "support/x11_probe.h"

namespace test_support {

struct GuiSuiteOptions {
  DisplayOptions display;
  // xcompmgr over the window manager (display.window_manager is implied).
  bool compositor = false;
  // The root painted in this colour ("#RRGGBB"), when set.
  std::string root_colour;
  // A 200x280 window "known colour" of root_colour at +1700+120: a compositor
  // paints a root without a background pixmap grey.
  bool colour_tile = false;
  // A Wayland session (headless sway) instead of the X display; `display`'s
  // size and root_colour give its output's size and background.
  bool wayland = false;
};

class GuiSuite : public ::testing::Test {
 public:
  static constexpr char kMainTitle[] = "PlovArix Desktop";
  // The program with the test bundle, whose pages carry the probe runner.
  static std::filesystem::path probe_program();

 protected:
  static void start_display(GuiSuiteOptions options);
  static void stop_display();
  static std::string run(const std::string& program, std::vector<std::string> args) {
    return wayland_ ? wayland_->run(program, std::move(args)) : display_->run(program, std::move(args));
  }
  // The arguments of a later launch handed over to the running program (as
  // "plovarix-desktop --capture" would); its exit code.
  int launch_again(std::vector<std::string> args);

  void SetUp() override;
  // Ends the program when it still runs, failing on its GLib complaints.
  void TearDown() override;

  // The display's and the home's variables, TMPDIR included.
  Environment environment() const;
  // Starts the program with `args` and waits until main is viewable (main_);
  // on Wayland, until the main page answers (main_ stays 0: no X11 window).
  void start_program(std::vector<std::string> args = {});
  // Stops the program (SIGTERM unless it ended by itself within `timeout`'s
  // wait), fails the test on a GLib CRITICAL or WARNING line of its standard
  // error, and answers what it left. Nothing when none ran.
  std::optional<Finished> finish_program(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                         bool terminate = true);

  // One probe request in a page; the results of its steps (an empty array,
  // and a failure, when no answer came within `timeout`).
  payload::Json probe(const std::string& role, payload::Json steps,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // One command step; its result ({"value": ...} or {"error": ...}).
  payload::Json call(const std::string& role, const std::string& command, payload::Json args = payload::Json::object(),
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The element a selector finds in the page (null when none).
  payload::Json dom(const std::string& role, const std::string& selector);
  // Returns once the page has answered a request sent now, so input sent
  // before has reached its script (also when it hid the window). Input that
  // ended the program counts as handled.
  void round_trip(const std::string& role);
  // Returns once the page has had no change of its document and no command
  // under way for `quiet` and has painted twice since: input sent before has
  // been handled, an animation has ended.
  void settle(const std::string& role, std::chrono::milliseconds quiet = std::chrono::milliseconds(100));

  static inline TestDisplay* display_ = nullptr;
  // The Wayland session of a suite that asked for one (display_ is null then).
  static inline WaylandSession* wayland_ = nullptr;
  // Why a suite that asked for a Wayland session has none (sway missing): its
  // tests are skipped.
  static inline std::string wayland_missing_;
  TempHome home_{"gui-suite"};
  // More variables for the program a test starts (the probe build's
  // loopback download server, say).
  Environment program_env_;
  std::filesystem::path tmp_;
  std::optional<X11Probe> x11_;
  std::optional<Running> app_;
  std::uint64_t main_ = 0;

 private:
  payload::Json exchange(const std::string& role, payload::Json steps, std::chrono::milliseconds timeout, bool may_end);
  int next_id_ = 0;
};

}  // namespace test_support
