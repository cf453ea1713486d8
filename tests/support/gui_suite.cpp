/*
 * Keeps one display for a whole suite and, for a test, runs the program on it and talks to its
 * pages through files. start_display fills a static holder and points display_ or wayland_ into
 * it; SetUp, environment and start_program choose their path by which pointer is set.
 * start_program has to come before any probe. Steps go through exchange, which writes a numbered
 * request and polls for the answer with that number. finish_program ends the program and checks
 * its standard error; both start_program and TearDown call it.
 */
#include "support/gui_suite.h"

#include <signal.h>

#include <iostream>
#include <memory>
#include <vector>

#include "payload/read.h"
#include "support/eventually.h"
#include "support/file_text.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;
using payload::Json;

// What the suite's display carries besides itself, stopped before it.
struct SuiteExtras {
  // Members are destroyed in reverse order of declaration, so at process exit the helpers go
  // before the display they are connected to.
  std::unique_ptr<WaylandSession> wayland;
  std::unique_ptr<TestDisplay> display;
  std::vector<os::Child> helpers;
  std::unique_ptr<TempDir> tile_dir;
};
// Built on first use and kept between tests; display_ and wayland_ only borrow from it.
SuiteExtras& suite() {
  static SuiteExtras extras;
  return extras;
}

base::Result<os::Child> spawn_on(const TestDisplay& display, std::string program, std::vector<std::string> args) {
  os::SpawnOptions options;
  options.program = std::move(program);
  options.args = std::move(args);
  options.env_set = display.environment();
  return os::spawn(options);
}

}  // namespace

fs::path GuiSuite::probe_program() { return fs::path(PLOVARIX_BINARY_DIR) / "plovarix-desktop-probe"; }

void GuiSuite::start_display(GuiSuiteOptions options) {
  // Also clears wayland_missing_, which would otherwise make SetUp skip this suite's tests for an
  // earlier suite's reason.
  stop_display();
  if (options.wayland) {
    wayland_missing_ = WaylandSession::unavailable();
    // Not a failure: both pointers stay null and the kept reason makes SetUp skip each test before
    // it reaches its display assertion.
    if (!wayland_missing_.empty()) return;
    WaylandSessionOptions session{.width = options.display.width, .height = options.display.height};
    if (!options.root_colour.empty()) session.background = options.root_colour;
    auto started = WaylandSession::start(session);
    ASSERT_TRUE(started) << started.error();
    suite().wayland = std::move(*started);
    wayland_ = suite().wayland.get();
    return;
  }
  if (options.compositor) options.display.window_manager = true;
  auto display = TestDisplay::start(options.display);
  ASSERT_TRUE(display) << display.error();
  suite().display = std::move(*display);
  display_ = suite().display.get();
  if (!options.root_colour.empty()) {
    ASSERT_NE(run("xsetroot", {"-solid", options.root_colour}), "failed");
  }
  if (options.compositor) {
    auto compositor = spawn_on(*display_, "xcompmgr", {});
    ASSERT_TRUE(compositor) << "xcompmgr: " << compositor.error();
    suite().helpers.push_back(std::move(*compositor));
  }
  if (options.colour_tile) {
    suite().tile_dir = std::make_unique<TempDir>("colour-tile");
    const std::string tile = (suite().tile_dir->path() / "colour.png").string();
    // The picture has to exist before the viewer is given its path, and root_colour has to be set
    // because it is the tile's only content.
    ASSERT_NE(run("convert", {"-size", "200x280", "xc:" + options.root_colour, tile}), "failed");
    auto viewer = spawn_on(*display_, "display", {"-geometry", "+1700+120", "-title", "known colour", tile});
    ASSERT_TRUE(viewer) << viewer.error();
    suite().helpers.push_back(std::move(*viewer));
    auto probe = X11Probe::open(display_->display());
    ASSERT_TRUE(probe) << probe.error();
    // A started viewer need not have its window up yet; without this wait a test could look at the
    // screen before the tile is there.
    ASSERT_TRUE(probe->wait_for_window("known colour", true, 10000));
  }
}

void GuiSuite::stop_display() {
  // Helpers go first, as they use the display and the tile file. Each borrowed pointer is nulled
  // before its owner is reset, so neither dangles. With nothing started this changes nothing,
  // which lets start_display call it first.
  suite().helpers.clear();
  suite().tile_dir.reset();
  display_ = nullptr;
  suite().display.reset();
  wayland_ = nullptr;
  suite().wayland.reset();
  wayland_missing_.clear();
}

void GuiSuite::SetUp() {
  if (!wayland_missing_.empty()) GTEST_SKIP() << wayland_missing_;
  ASSERT_TRUE(display_ || wayland_) << "the suite started no display";
  tmp_ = home_.tmp();
  fs::create_directories(tmp_);
  // x11_ stays empty on Wayland, so code using it has to check wayland_ first, as start_program
  // does.
  if (wayland_) return;
  auto probe = X11Probe::open(display_->display());
  ASSERT_TRUE(probe) << probe.error();
  x11_.emplace(std::move(*probe));
}

// GoogleTest runs this after a skipped or failed SetUp too; finish_program then returns at once
// because app_ is empty.
void GuiSuite::TearDown() { finish_program(); }

Environment GuiSuite::environment() const {
  Environment out = wayland_ ? wayland_->environment() : display_->environment();
  for (auto& v : home_.environment()) out.push_back(v);
  // Must be the directory exchange writes to, or the program would never find the requests.
  out.emplace_back("TMPDIR", tmp_.string());
  for (auto& v : program_env_) out.push_back(v);
  return out;
}

void GuiSuite::start_program(std::vector<std::string> args) {
  finish_program();
  auto app = Running::start(probe_program(), std::move(args), environment(), false,
                            wayland_ ? WaylandSession::removed_variables() : std::vector<std::string>{});
  ASSERT_TRUE(app) << app.error();
  // Set before the waiting below, so that exchange can notice the program ending and give up early
  // instead of using the full 30 seconds.
  app_.emplace(std::move(*app));
  if (wayland_) {
    // No X11 window to wait for: the page's first answer says it is up.
    probe("main", Json::array(), std::chrono::seconds(30));
    return;
  }
  auto main = x11_->wait_for_window(kMainTitle, true, 30000);
  ASSERT_TRUE(main) << "no main window";
  main_ = *main;
}

std::optional<Finished> GuiSuite::finish_program(std::chrono::milliseconds timeout, bool terminate) {
  if (!app_) return std::nullopt;
  // Read before the signal is sent; afterwards an exit caused by SIGTERM would look like one of
  // the program's own.
  const bool ended_by_itself = !app_->alive();
  if (terminate && !ended_by_itself) ::kill(app_->pid(), SIGTERM);
  Finished finished = app_->finish(timeout);
  app_.reset();
  // A program that ended without being asked says why only on its standard
  // error: show the end of it beside the failures it caused.
  if (ended_by_itself && finished.status && !finished.status->success()) {
    // Only the tail is shown: of 10000 bytes the first 4000 are dropped.
    const std::size_t keep = 6000;
    const std::string& text = finished.errors;
    std::cerr << "the program ended by itself ("
              << (finished.status->signal ? "signal " + std::to_string(*finished.status->signal)
                                          : "exit " + std::to_string(finished.status->code.value_or(-1)))
              << "); the end of its standard error:\n"
              << (text.size() > keep ? text.substr(text.size() - keep) : text) << "\n";
  }
  EXPECT_EQ(finished.glib_complaints(), std::vector<std::string>{}) << finished.errors;
  return finished;
}

int GuiSuite::launch_again(std::vector<std::string> args) {
  auto ran = run_program(probe_program(), std::move(args), environment(), std::chrono::seconds(30));
  // -1 stands for a launch that could not run, left no status, or ended without an exit code.
  if (!ran || !ran->status || !ran->status->code) return -1;
  return *ran->status->code;
}

Json GuiSuite::probe(const std::string& role, Json steps, std::chrono::milliseconds timeout) {
  return exchange(role, std::move(steps), timeout, false);
}

Json GuiSuite::exchange(const std::string& role, Json steps, std::chrono::milliseconds timeout, bool may_end) {
  // The number ties an answer to its request: after request 1, a result file still holding id 1 is
  // ignored while request 2 waits.
  const int id = ++next_id_;
  const fs::path request = tmp_ / ("plovarix-probe-" + role + ".json");
  const fs::path result = tmp_ / ("plovarix-probe-" + role + "-result.json");
  write_text(request.string() + ".part", Json{{"id", id}, {"steps", std::move(steps)}}.dump());
  // Written under another name and renamed, so a page polling for the request never reads half of
  // it.
  fs::rename(request.string() + ".part", request);
  Json results;
  bool ended = false;
  // The wait stops on an answer and on the program's end alike; `ended` tells them apart. A result
  // that does not parse yet is simply read again on the next poll.
  const bool answered = eventually(
      [&] {
        std::error_code ec;
        if (fs::exists(result, ec)) {
          auto parsed = payload::parse_json(read_text(result));
          if (parsed && parsed->is_object() && (*parsed)["id"] == id) {
            results = (*parsed)["results"];
            return true;
          }
        }
        // A program that has ended answers nothing more.
        ended = app_ && !app_->alive();
        return ended;
      },
      timeout);
  if (answered && !ended) return results;
  // Only round_trip passes may_end, so for other callers an ended program is a failure; a timeout
  // fails for everyone.
  if (!(ended && may_end)) ADD_FAILURE() << (ended ? "the program ended before " + role + " answered" : "no probe answer from " + role);
  return Json::array();
}

Json GuiSuite::call(const std::string& role, const std::string& command, Json args, std::chrono::milliseconds timeout) {
  Json out = probe(role, Json::array({{{"command", command}, {"args", std::move(args)}}}), timeout);
  // An empty array means exchange got no answer, so there is no first element to take.
  return out.empty() ? Json() : out[0];
}

Json GuiSuite::dom(const std::string& role, const std::string& selector) {
  Json out = probe(role, Json::array({{{"dom", selector}}}));
  return out.empty() ? Json() : out[0]["value"];
}

// No steps are needed: the answer with the matching id is itself the signal.
void GuiSuite::round_trip(const std::string& role) { exchange(role, Json::array(), std::chrono::seconds(20), true); }

void GuiSuite::settle(const std::string& role, std::chrono::milliseconds quiet) {
  // The default 20 second timeout covers the quiet period too, so `quiet` has to stay well below
  // it.
  probe(role, Json::array({{{"quiet", quiet.count()}}}));
}

}  // namespace test_support
