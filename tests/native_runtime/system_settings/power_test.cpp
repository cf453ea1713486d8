// Power plans, timeouts and the keep-awake against python3-dbusmock's
// power-profiles-daemon, UPower and logind on a private system bus, the
// desktop's settings keys on GSettings' keyfile backend, and the Env on a
// manual clock.
#include <gtest/gtest.h>

#include <regex>

#include "native_runtime/system_settings/command/command.h"
#include "os/system_env.h"
#include "support/bus_stand_ins.h"
#include "support/display.h"
#include "support/eventually.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

namespace {

namespace ss = native_runtime::system_settings;
using test_support::MockService;
using test_support::PrivateBus;

// Upper case matters here: the tests compare plan and active identifiers with these as exact
// strings, while a request may spell its identifier in either case.
constexpr char kSaver[] = "A1841308-3541-4FAB-BC81-F71556F20B4A";
constexpr char kBalanced[] = "381B4222-F694-41F0-9685-FF5BB260DF2E";
constexpr char kPerformance[] = "8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C";
constexpr std::uint64_t kMinute = 60000;

constexpr char kLogin[] = "org.freedesktop.login1";
constexpr char kLoginPath[] = "/org/freedesktop/login1";
// The text stops after the mode, so the user and process numbers that logind lists behind it need
// not be known.
constexpr char kOurInhibitor[] = "('sleep:idle', 'PlovArix', 'PlovArix keep awake', 'block'";

// One bus with its stand-ins for the suite; each test starts from the
// daemon's balanced profile, no battery and no inhibitor.
class PowerSettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = PrivateBus::start().value();
    logind_ = MockService::from_template(*bus_, "logind", kLogin).value();
    upower_ = MockService::from_template(*bus_, "upower", "org.freedesktop.UPower").value();
    profiles_ = MockService::from_template(*bus_, "power_profiles_daemon", "net.hadess.PowerProfiles").value();
  }
  static void TearDownTestSuite() {
    profiles_.reset();
    upower_.reset();
    logind_.reset();
    bus_.reset();
  }

  void SetUp() override {
    ASSERT_NE(bus_->call("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "org.freedesktop.DBus.Properties.Set",
                         {"net.hadess.PowerProfiles", "ActiveProfile", "<'balanced'>"}),
              "failed");
    auto options = home_.env_options();
    options.clock = &clock_;
    options.variables["DBUS_SYSTEM_BUS_ADDRESS"] = bus_->address();
    // With neither a session bus nor a display, a keep-awake that asks for the screen fails,
    // unless a test sets both variables itself.
    options.variables["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    options.variables["GSETTINGS_BACKEND"] = "keyfile";
    options.variables["XDG_DATA_DIRS"] = std::nullopt;
    options.variables["PULSE_SERVER"] = "unix:" + home_.outside().string() + "/no-server";
    options.variables["DISPLAY"] = std::nullopt;
    env_ = std::make_unique<os::SystemEnv>(std::move(options));
    settings_ = std::make_unique<ss::SystemSettings>(*env_);
  }
  void TearDown() override {
    settings_.reset();
    clock_.advance(std::chrono::hours(3));  // the leftover expiry tasks, on a slot that has gone
    (void)bus_->call("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock.RemoveObject",
                     {"/org/freedesktop/UPower/devices/bat0"});
    EXPECT_TRUE(test_support::eventually([&] { return our_inhibitors() == 0; }, std::chrono::seconds(10)));
  }

  base::Result<ss::Settings> ask(ss::Request request) { return settings_->dispatch_system_settings(request); }
  // A request that succeeds gives "<state>", which equals no error code, so a test expecting a
  // refusal fails with a readable text.
  std::string error(ss::Request request) {
    auto answer = ask(std::move(request));
    return answer ? "<state>" : answer.error();
  }

  // Runs the real tool on the same home and keyfile backend as the Env, so it checks what was
  // stored and not what the command answered. The output keeps its line end, and "failed" stands
  // for a tool that did not start, had no exit status or reported an error.
  std::string gsettings(std::vector<std::string> args) {
    auto env = home_.environment();
    env.emplace_back("GSETTINGS_BACKEND", "keyfile");
    auto out = os::run_with_deadline({.program = "gsettings", .args = std::move(args), .env_set = env},
                                     std::chrono::seconds(10));
    if (!out || !out->status || !out->status->success()) return "failed";
    return out->stdout_bytes;
  }
  std::string inhibitors() const {
    return bus_->call(kLogin, kLoginPath, "org.freedesktop.login1.Manager.ListInhibitors");
  }
  // Searching on from one character past each hit is what ends the loop; from the hit itself, find
  // would give the same place again.
  int our_inhibitors() const {
    const std::string list = inhibitors();
    int count = 0;
    for (auto at = list.find(kOurInhibitor); at != std::string::npos; at = list.find(kOurInhibitor, at + 1)) ++count;
    return count;
  }
  // The name bat0 has to agree with the object path that TearDown removes, or the battery would
  // stay for later tests.
  void add_battery() {
    ASSERT_NE(bus_->call("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock.AddDischargingBattery",
                         {"bat0", "Battery", "50.0", "1200"}),
              "failed");
  }

  // Members are destroyed from the last to the first, so settings_ goes before the env_ it was
  // made from, and env_ before the clock_ whose address it was given.
  test_support::TempHome home_{"power"};
  test_support::ManualClock clock_;
  static inline std::unique_ptr<PrivateBus> bus_;
  static inline std::unique_ptr<MockService> logind_, upower_, profiles_;
  std::unique_ptr<os::SystemEnv> env_;
  std::unique_ptr<ss::SystemSettings> settings_;
};

TEST_F(PowerSettings, PlansAreTheDaemonsProfiles) {
  auto s = ask(ss::request::Read{});
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(s->power);
  EXPECT_EQ(s->power->active, kBalanced);
  // This has to stop the test when it fails, because the loop below indexes the plans by the
  // expected count.
  ASSERT_EQ(s->power->plans.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected{
      {kSaver, "power-saver"}, {kBalanced, "balanced"}, {kPerformance, "performance"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(s->power->plans[i].id, expected[i].first);
    EXPECT_EQ(s->power->plans[i].name, expected[i].second);
  }
  // Nothing has written to this test's new home, so these are the values the keys have when unset,
  // in seconds: five and twenty minutes.
  EXPECT_EQ(s->power->timeouts.screen_ac, 300u);
  EXPECT_EQ(s->power->timeouts.sleep_ac, 1200u);
  // Switching, by an identifier in lower case.
  s = ask(ss::request::PowerPlan{"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->power->active, kPerformance);
  // Asks the daemon itself, so a switch that changed only the returned state would not pass.
  EXPECT_NE(bus_->call("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "org.freedesktop.DBus.Properties.Get",
                       {"net.hadess.PowerProfiles", "ActiveProfile"})
                .find("'performance'"),
            std::string::npos);
  // Only the last digit differs from the performance plan (D for C), so the identifier is well
  // formed but belongs to no plan.
  EXPECT_EQ(error(ss::request::PowerPlan{"8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635D"}), "invalid");
}

TEST(PowerSchemeIds, OtherProfilesGetNameDerivedIdentifiers) {
  const std::string id = ss::scheme_id_of_profile("quiet");
  EXPECT_EQ(id.size(), 36u);
  // Index 14 is the first digit of the third group: eight digits, a hyphen, four digits and a
  // hyphen come before it. A UUID keeps its version there.
  EXPECT_EQ(id[14], '5');  // version 5
  EXPECT_EQ(id, ss::scheme_id_of_profile("quiet"));
  EXPECT_NE(id, ss::scheme_id_of_profile("quiet2"));
}

TEST_F(PowerSettings, TimeoutsAreTheDesktopsKeys) {
  // Timeouts are taken for the active plan only. Balanced is active here, so the performance plan
  // is refused, and the next line shows that the key kept its 300.
  EXPECT_EQ(error(ss::request::Timeout{kPerformance, ss::TimeoutSetting::ScreenAc, 60}), "unavailable");
  EXPECT_EQ(gsettings({"get", "org.gnome.desktop.session", "idle-delay"}), "uint32 300\n");
  // The comparison ignores letter case only.
  EXPECT_TRUE(ask(ss::request::Timeout{"381b4222-f694-41f0-9685-ff5bb260df2e", ss::TimeoutSetting::ScreenAc, 60}));
  // Without a battery there are no battery values.
  auto before = ask(ss::request::Read{});
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->power->timeouts.screen_dc);
  EXPECT_FALSE(before->power->timeouts.sleep_dc);
  EXPECT_EQ(error(ss::request::Timeout{kBalanced, ss::TimeoutSetting::SleepDc, 60}), "unavailable");
  // Takes back the 60 stored by the lower-case request above, so the 600 below is seen to replace
  // 300.
  ASSERT_NE(gsettings({"set", "org.gnome.desktop.session", "idle-delay", "300"}), "failed");

  add_battery();
  auto s = ask(ss::request::Timeout{kBalanced, ss::TimeoutSetting::ScreenAc, 600});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(gsettings({"get", "org.gnome.desktop.session", "idle-delay"}), "uint32 600\n");
  EXPECT_EQ(s->power->timeouts.screen_ac, 600u);
  EXPECT_EQ(s->power->timeouts.screen_dc, 600u);  // one key for both sources

  // 86400 seconds, one day, is the largest value accepted. One second more is refused with
  // "write", and the key read afterwards still holds 86400.
  ASSERT_TRUE(ask(ss::request::Timeout{kBalanced, ss::TimeoutSetting::SleepAc, 86400}));
  EXPECT_EQ(gsettings({"get", "org.gnome.settings-daemon.plugins.power", "sleep-inactive-ac-timeout"}), "86400\n");
  EXPECT_EQ(error(ss::request::Timeout{kBalanced, ss::TimeoutSetting::SleepAc, 86401}), "write");
  EXPECT_EQ(gsettings({"get", "org.gnome.settings-daemon.plugins.power", "sleep-inactive-ac-timeout"}), "86400\n");

  // Set by the tool behind the command's back, so the 777 in the next state shows that a read
  // looks at the key itself.
  ASSERT_NE(gsettings({"set", "org.gnome.settings-daemon.plugins.power", "sleep-inactive-battery-timeout", "777"}),
            "failed");
  s = ask(ss::request::Read{});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->power->timeouts.sleep_dc, 777u);
}

TEST_F(PowerSettings, KeepAwakeHoldsALogindInhibitor) {
  EXPECT_EQ(error(ss::request::StartAwake{45, false}), "invalid");
  auto s = ask(ss::request::StartAwake{30, false});
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(s->awake);
  // Exactly 1,800,000 ms, with no tolerance, because the manual clock stands still between the
  // start and the answer.
  EXPECT_EQ(s->awake->remaining_ms, 30 * kMinute);
  EXPECT_FALSE(s->awake->screen);
  // No waiting here: the inhibitor is already listed when a start returns. Its release shows up
  // later, which is why the checks for zero poll.
  EXPECT_EQ(our_inhibitors(), 1) << inhibitors();
  // A refused start leaves the running one alone.
  EXPECT_EQ(error(ss::request::StartAwake{45, false}), "invalid");
  EXPECT_EQ(our_inhibitors(), 1);
  ASSERT_TRUE(ask(ss::request::StopAwake{}));
  EXPECT_TRUE(test_support::eventually([&] { return our_inhibitors() == 0; })) << inhibitors();
  // A stop with nothing running is no error and answers with the plain state.
  s = ask(ss::request::StopAwake{});
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->awake);
  // A failed screen step (no display to keep on) ends the inhibitor it took.
  EXPECT_EQ(error(ss::request::StartAwake{30, true}), "write");
  EXPECT_TRUE(test_support::eventually([&] { return our_inhibitors() == 0; })) << inhibitors();
  s = ask(ss::request::Read{});
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->awake);
  // The exit step.
  ASSERT_TRUE(ask(ss::request::StartAwake{120, false}));
  EXPECT_EQ(our_inhibitors(), 1);
  settings_->stop_keep_awake();
  EXPECT_TRUE(test_support::eventually([&] { return our_inhibitors() == 0; })) << inhibitors();
}

TEST_F(PowerSettings, AReadAtTheDeadlineEndsItBeforeItsTask) {
  ASSERT_TRUE(ask(ss::request::StartAwake{30, false}));
  // One millisecond short of the deadline, so the expiry task is not yet due. From the next line
  // on, each reading moves the clock by 1 ms, so the read itself arrives at 1,800,000 ms and must
  // end the keep-awake without the task's help.
  clock_.advance(std::chrono::milliseconds(30 * kMinute - 1));
  clock_.advance_on_every_reading(std::chrono::milliseconds(1));
  EXPECT_EQ(clock_.pending_tasks(), 1u);
  auto s = ask(ss::request::Read{});
  clock_.advance_on_every_reading(std::chrono::milliseconds(0));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->awake);
  EXPECT_EQ(clock_.pending_tasks(), 1u);  // the task has not run
  EXPECT_TRUE(test_support::eventually([&] { return our_inhibitors() == 0; })) << inhibitors();
}

// Start at minute 0 with the deadline at 30, replaced at minute 10 by one ending at 70. At minute
// 30 the first task runs and must find that the keep-awake is no longer its own, which leaves one
// task pending and 70 - 30 = 40 minutes. At minute 70 the second task ends it.
TEST_F(PowerSettings, AnOldTaskLeavesTheNewKeepAwakeAlone) {
  ASSERT_TRUE(ask(ss::request::StartAwake{30, false}));
  clock_.advance(std::chrono::milliseconds(10 * kMinute));
  ASSERT_TRUE(ask(ss::request::StartAwake{60, false}));
  clock_.advance(std::chrono::milliseconds(20 * kMinute));  // the first task's moment
  EXPECT_EQ(clock_.pending_tasks(), 1u);
  auto s = ask(ss::request::Read{});
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->awake);
  EXPECT_EQ(s->awake->remaining_ms, 40 * kMinute);
  // Polled because the replaced inhibitor may still be listed for a moment beside the new one.
  EXPECT_TRUE(test_support::eventually([&] { return our_inhibitors() == 1; })) << inhibitors();
  clock_.advance(std::chrono::milliseconds(40 * kMinute));  // the second task ends it
  EXPECT_TRUE(test_support::eventually([&] { return our_inhibitors() == 0; })) << inhibitors();
}

// The screen kept on too: the X screensaver suspended on a display of the
// test's own, and the session's ScreenSaver service inhibited.
TEST_F(PowerSettings, TheScreenStepAndItsReplacement) {
  auto display = test_support::TestDisplay::start({.session_bus = false}).value();
  auto session = PrivateBus::start().value();
  auto saver = MockService::bare(*session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                 "org.freedesktop.ScreenSaver")
                   .value();
  const std::string path = "/org/freedesktop/ScreenSaver";
  // Inhibit takes two strings and answers with the number 7 as its cookie; UnInhibit below takes
  // such a number and returns nothing.
  ASSERT_NE(session->call("org.freedesktop.ScreenSaver", path, "org.freedesktop.DBus.Mock.AddMethod",
                          {"org.freedesktop.ScreenSaver", "Inhibit", "ss", "u", "ret = 7"}),
            "failed");
  ASSERT_NE(session->call("org.freedesktop.ScreenSaver", path, "org.freedesktop.DBus.Mock.AddMethod",
                          {"org.freedesktop.ScreenSaver", "UnInhibit", "u", "", ""}),
            "failed");
  // The settings object already exists, so the screen step has to look these variables up when it
  // runs.
  env_->set_variable("DISPLAY", display->display());
  env_->set_variable("DBUS_SESSION_BUS_ADDRESS", session->address());

  auto s = ask(ss::request::StartAwake{60, true});
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->awake->screen);
  EXPECT_EQ(our_inhibitors(), 1);
  // The replacement does not ask for the screen, so it must also undo the first one's screen step,
  // which is what the UnInhibit call below shows.
  s = ask(ss::request::StartAwake{30, false});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->awake->remaining_ms, 30 * kMinute);
  EXPECT_FALSE(s->awake->screen);
  EXPECT_TRUE(test_support::eventually([&] { return our_inhibitors() == 1; })) << inhibitors();
  const std::string calls = session->call("org.freedesktop.ScreenSaver", path, "org.freedesktop.DBus.Mock.GetCalls");
  // The opening quote keeps this search from matching inside 'UnInhibit'. The calls are listed in
  // the order they came, so comparing positions compares times.
  const auto inhibit = calls.find("'Inhibit'");
  const auto uninhibit = calls.find("'UnInhibit'");
  ASSERT_NE(inhibit, std::string::npos) << calls;
  ASSERT_NE(uninhibit, std::string::npos) << calls;
  EXPECT_LT(inhibit, uninhibit);
}

TEST(PowerWithoutServices, NoSystemBusAtAll) {
  test_support::TempHome home("power-none");
  home.set("GSETTINGS_BACKEND", "memory");
  home.set("DISPLAY", std::nullopt);
  home.set("PULSE_SERVER", "unix:" + home.outside().string() + "/no-server");
  ss::SystemSettings settings(home.env());
  const auto ask = [&](ss::Request r) { return settings.dispatch_system_settings(r); };
  // Set after the settings object was made, and changed once more below, so the same object has to
  // follow the variable to a new bus.
  home.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home.outside().string() + "/no-bus");
  auto refused = ask(ss::request::StartAwake{30, false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "write");
  auto s = ask(ss::request::Read{});
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->awake);
  ASSERT_TRUE(s->power);
  // Without the daemon one balanced plan stands in for the list and counts as active.
  ASSERT_EQ(s->power->plans.size(), 1u);
  EXPECT_EQ(s->power->active, kBalanced);
  // A bus without the daemon: the same one plan, and the timeouts still read.
  auto empty = PrivateBus::start().value();
  home.set("DBUS_SYSTEM_BUS_ADDRESS", empty->address());
  s = ask(ss::request::Read{});
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(s->power);
  EXPECT_EQ(s->power->active, kBalanced);
  ASSERT_EQ(s->power->plans.size(), 1u);
  EXPECT_EQ(s->power->plans[0].name, "balanced");
  EXPECT_EQ(s->power->timeouts.screen_ac, 300u);
  // Choosing the only plan succeeds although no daemon is there to be told.
  EXPECT_TRUE(ask(ss::request::PowerPlan{kBalanced}));
}

}  // namespace
