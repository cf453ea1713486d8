// The system_settings command through the real command layer: the request's
// decoding texts, the window check, the bounds, the blocking pool and the
// settings lock, against a PulseAudio server of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "app/ipc/bodies/system_tools.h"
#include "app/ipc/harness.h"
#include "app/services/services.h"
#include "app/services/tool_services.h"
#include "support/bus_stand_ins.h"
#include "support/eventually.h"
#include "support/pulse_server.h"
#include "support/seams/system_settings.h"

namespace {

using ipc_test::error_of;
using ipc_test::json_of;
using payload::Json;
using test_support::PulseServer;

// The decoder's errors start with this. Errors from later checks are single words such as
// "invalid" or "write", so an answer shows which stage refused the request.
constexpr char kInvalidArgs[] = "invalid args `request` for command `system_settings`: ";

// The sound server is started once for the suite, while the home and the harness are new for each
// test. What a test leaves in the server therefore has to be put back in SetUp.
class SystemSettingsCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = PulseServer::start({{"stereo", 2}});
    ASSERT_TRUE(started) << started.error();
    pulse_ = std::move(*started);
  }
  static void TearDownTestSuite() { pulse_.reset(); }

  // The environment is filled in before the harness is made, since the harness is given a pointer
  // to it.
  void SetUp() override {
    home_.set("PULSE_SERVER", pulse_->address());
    // Without a display the mouse speed cannot be written and the list of displays is empty.
    // Several tests expect just that.
    home_.set("DISPLAY", std::nullopt);
    // GSettings then keeps its values in a file instead of the dconf database of whoever runs the
    // tests.
    home_.set("GSETTINGS_BACKEND", "keyfile");
    // No power services unless a test brings them.
    home_.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home_.outside().string() + "/no-bus");
    // A test before this one may have changed the volume, and the expected figures start from 50
    // on this sink.
    ASSERT_NE(pulse_->pactl({"set-default-sink", "stereo"}), "failed");
    ASSERT_NE(pulse_->pactl({"set-sink-volume", "stereo", "50%"}), "failed");
    harness_ = std::make_unique<ipc_test::Harness>(true, "/nonexistent/plovarix-test-data", &home_.env());
  }
  // The hooks belong to the process and not to the harness. Those left set would run in the next
  // test and refer to locals that are gone.
  void TearDown() override {
    harness_.reset();
    native_runtime::system_settings::set_dispatch_hooks_for_testing({});
  }

  native_runtime::system_settings::SystemSettings& service() {
    return app::services::tool_services_of(harness_->app())->system_settings;
  }

  // The command takes its one argument under the name "request", which is wrapped around the body
  // here.
  shell::InvokeResponse ask(const std::string& window, const Json& request) {
    return harness_->call(window, "system_settings", Json{{"request", request}}).response;
  }
  shell::InvokeResponse ask(const Json& request) { return ask("main", request); }
  std::string error(const Json& request) { return error_of(ask(request)); }

  static inline std::unique_ptr<PulseServer> pulse_;
  // Declared before the harness, so it is destroyed after it: the harness was given a pointer into
  // it.
  test_support::TempHome home_{"settings-command"};
  std::unique_ptr<ipc_test::Harness> harness_;
};

TEST_F(SystemSettingsCommand, ReadAnswersEveryKeyInOrder) {
  // The unknown field x does no harm to a read, whereas the volume action refuses one.
  const std::string text = json_of(ask(Json{{"action", "read"}, {"x", 1}}));
  const Json state = Json::parse(text);
  // The written order, as the text has it.
  std::size_t at = 0;
  for (const char* key : {"supported", "volume", "muted", "mouseSpeed", "transparency", "power", "doubleClick",
                          "wheel", "balance", "awake", "displays", "displayPreview"}) {
    // The search starts at the key before, so a key that is there but out of order is not found
    // either.
    const auto found = text.find("\"" + std::string(key) + "\":", at);
    EXPECT_NE(found, std::string::npos) << key << " in " << text;
    // After a missing key the position stays where it was, so the keys behind it are still
    // checked.
    at = found == std::string::npos ? at : found;
  }
  EXPECT_EQ(state.size(), 12u);
  EXPECT_EQ(state["supported"], true);
  EXPECT_EQ(state["volume"], 50);
  EXPECT_TRUE(state["doubleClick"].is_number_integer());
  EXPECT_EQ(state["balance"], (Json{{"device", "stereo"}, {"left", 50}, {"right", 50}}));
  EXPECT_TRUE(state["transparency"].is_null());
  EXPECT_TRUE(state["wheel"].is_null());
  EXPECT_EQ(state["displays"], Json::array());
}

TEST_F(SystemSettingsCommand, DecoderTexts) {
  const std::string variants =
      "`read`, `volume`, `mute`, `mouseSpeed`, `transparency`, `powerPlan`, `doubleClick`, `wheel`, `channel`, "
      "`timeout`, `startAwake`, `stopAwake`, `previewDisplay`, `finishDisplay`";
  // The decoder checks the type's range and not the setting's: 300 does not fit a u8 and is
  // refused here, while 101 fits and is refused later as "invalid". Names are matched with their
  // case, so "Volume" is unknown.
  const std::vector<std::pair<Json, std::string>> cases{
      {Json{{"action", "Volume"}, {"value", 5}}, "unknown variant `Volume`, expected one of " + variants},
      {Json{{"action", "volume"}, {"value", 5}, {"x", 1}}, "unknown field `x`, expected `value`"},
      {Json{{"action", "volume"}}, "missing field `value`"},
      {Json{{"action", "volume"}, {"value", 300}}, "invalid value: integer `300`, expected u8"},
      {Json{{"action", "volume"}, {"value", -1}}, "invalid value: integer `-1`, expected u8"},
      {Json{{"action", "volume"}, {"value", 1.5}}, "invalid type: floating point `1.5`, expected u8"},
      {Json{{"action", "wheel"}, {"value", -1}}, "invalid value: integer `-1`, expected u32"},
      {Json{{"action", "timeout"}, {"plan", "x"}, {"setting", "ScreenAc"}, {"seconds", 1}},
       "unknown variant `ScreenAc`, expected one of `screenAc`, `sleepAc`, `screenDc`, `sleepDc`"},
      {Json{{"action", "previewDisplay"}, {"display", "d"}, {"mode", {{"width", 1}, {"height", 1}}}},
       "missing field `hz`"},
      {Json{{"action", "channel"}, {"device", "d"}, {"side", 0}}, "missing field `value`"},
  };
  for (const auto& [request, text] : cases) {
    SCOPED_TRACE(request.dump());
    const std::string e = error(request);
    // rfind from position 0 can match just at the start, so this checks the prefix. The particular
    // text may stand anywhere in the error.
    EXPECT_EQ(e.rfind(kInvalidArgs, 0), 0u) << e;
    EXPECT_NE(e.find(text), std::string::npos) << e;
  }
  // The greatest u32 passes the decoder and the bounds, and fails at the write because there is no
  // such setting here.
  EXPECT_EQ(error(Json{{"action", "wheel"}, {"value", 4294967295u}}), "write");
  // The record names of the positional and the nested forms.
  EXPECT_EQ(error(Json::array({"channel", "d"})),
            std::string(kInvalidArgs) + "invalid length 1, expected struct variant Request::Channel with 3 elements");
  EXPECT_EQ(error(Json{{"action", "previewDisplay"}, {"display", "d"}, {"mode", "x"}}),
            std::string(kInvalidArgs) + "invalid type: string \"x\", expected struct Mode");
}

TEST_F(SystemSettingsCommand, OnlyTheMainWindowMayAsk) {
  // The volume is out of bounds on purpose. The other windows are told "forbidden" and the main
  // one "invalid", which shows that the window is checked before the value.
  const Json loud{{"action", "volume"}, {"value", 101}};
  for (const std::string window : {"screenshot-capture", "file-search-bar", "color-picker-overlay"}) {
    SCOPED_TRACE(window);
    EXPECT_EQ(error_of(ask(window, loud)), "forbidden");
    EXPECT_EQ(error_of(ask(window, Json{{"action", "read"}})), "forbidden");
  }
  EXPECT_EQ(error(loud), "invalid");
}

TEST_F(SystemSettingsCommand, BoundsOfEveryRow) {
  const auto action = [](const char* name, Json value) { return Json{{"action", name}, {"value", value}}; };
  // An empty text stands for success. "write" means that the value was within bounds but could not
  // be applied in this environment, so it still tells an accepted value from an "invalid" one. The
  // pairs sit on both sides of a limit, such as 5000 and 5001. For the wheel 101 is refused, yet
  // 4294967295 is let through.
  const std::vector<std::pair<Json, std::string>> cases{
      {action("volume", 100), ""},
      {action("volume", 101), "invalid"},
      {action("mouseSpeed", 0), "invalid"},
      {action("mouseSpeed", 1), "write"},  // in bounds; no display here
      {action("mouseSpeed", 20), "write"},
      {action("mouseSpeed", 21), "invalid"},
      {action("doubleClick", 0), "invalid"},
      {action("doubleClick", 1), ""},
      {action("doubleClick", 5000), ""},
      {action("doubleClick", 5001), "invalid"},
      {action("wheel", 100), "write"},  // in bounds; no such setting here
      {action("wheel", 101), "invalid"},
      {action("wheel", 4294967295u), "write"},
      {action("transparency", true), "write"},
      {Json{{"action", "channel"}, {"device", "stereo"}, {"side", 2}, {"value", 10}}, "invalid"},
      {Json{{"action", "channel"}, {"device", "stereo"}, {"side", 1}, {"value", 101}}, "invalid"},
      {Json{{"action", "channel"}, {"device", "stereo"}, {"side", 1}, {"value", 100}}, ""},
  };
  for (const auto& [request, expected] : cases) {
    SCOPED_TRACE(request.dump());
    const auto answer = ask(request);
    if (expected.empty()) {
      EXPECT_TRUE(Json::accept(json_of(answer))) << json_of(answer);
    } else {
      EXPECT_EQ(error_of(answer), expected);
    }
  }
}

TEST_F(SystemSettingsCommand, BadSchemeIdentifiersNeverReachTheBlockingPool) {
  std::atomic<int> jobs{0};
  // Counts the jobs handed to the blocking pool. The counter is atomic because the hook need not
  // run on the test's thread.
  native_runtime::system_settings::set_dispatch_hooks_for_testing({.on_dispatch = [&] { ++jobs; }, .inside_lock = {}});
  const std::string braced = "{381B4222-F694-41F0-9685-FF5BB260DF2E}";
  EXPECT_EQ(error(Json{{"action", "powerPlan"}, {"id", braced}}), "invalid");
  // The braced text has 38 characters. Taking 35 from index 1 drops the opening brace and the last
  // digit, so this is a bare identifier one character short of 36.
  EXPECT_EQ(error(Json{{"action", "powerPlan"}, {"id", braced.substr(1, 35)}}), "invalid");
  EXPECT_EQ(error(Json{{"action", "volume"}, {"value", 101}}), "invalid");
  EXPECT_EQ(error(Json{{"action", "mouseSpeed"}, {"value", 0}}), "invalid");
  EXPECT_EQ(jobs.load(), 0);
  (void)ask(Json{{"action", "read"}});
  // The read is the counter-check: without it a hook that is never called would also give 0 above.
  EXPECT_EQ(jobs.load(), 1);
}

TEST_F(SystemSettingsCommand, ConcurrentCallsEachAnswerTheirOwnState) {
  // Both are started before either answer is awaited. If a call set the volume and read the state
  // back in two separate turns, the other could come between them and 30 might be reported as 70.
  auto first = harness_->start("main", "system_settings", Json{{"request", {{"action", "volume"}, {"value", 30}}}});
  auto second = harness_->start("main", "system_settings", Json{{"request", {{"action", "volume"}, {"value", 70}}}});
  EXPECT_EQ(Json::parse(json_of(first.answer.get()))["volume"], 30);
  EXPECT_EQ(Json::parse(json_of(second.answer.get()))["volume"], 70);
}

TEST_F(SystemSettingsCommand, AFailedHolderBreaksTheLockForGood) {
  std::atomic<bool> thrown{false};
  // The exchange lets the hook throw the first time and do nothing afterwards. The later refusals
  // thus come from the lock that the first failure broke, not from a new exception.
  native_runtime::system_settings::set_dispatch_hooks_for_testing({.on_dispatch = {}, .inside_lock = [&] {
                                     if (!thrown.exchange(true)) throw std::runtime_error("holder failed");
                                   }});
  EXPECT_EQ(error(Json{{"action", "read"}}), "unavailable");
  EXPECT_EQ(error(Json{{"action", "read"}}), "unavailable");
  EXPECT_EQ(error(Json{{"action", "volume"}, {"value", 10}}), "unavailable");
  // The refused volume of 10 never reached the server, which still has the 50 from SetUp.
  EXPECT_NE(pulse_->pactl({"get-sink-volume", "stereo"}).find("50%"), std::string::npos);
}

// The exit sequence's step, as the assembly wires it, ends the keep-awake
// the command started.
TEST_F(SystemSettingsCommand, TheExitStepEndsTheKeepAwake) {
  auto bus = test_support::PrivateBus::start().value();
  auto logind = test_support::MockService::from_template(*bus, "logind", "org.freedesktop.login1").value();
  home_.set("DBUS_SYSTEM_BUS_ADDRESS", bus->address());
  const auto listed = [&] {
    return bus->call("org.freedesktop.login1", "/org/freedesktop/login1",
                     "org.freedesktop.login1.Manager.ListInhibitors");
  };
  const Json state = Json::parse(json_of(ask(Json{{"action", "startAwake"}, {"minutes", 30}, {"screen", false}})));
  // On the real clock: the few milliseconds of the call.
  ASSERT_TRUE(state["awake"].is_object()) << state.dump();
  // 30 minutes are 1800000 ms. The lower limit leaves 10 seconds for the call on a slow machine.
  EXPECT_LE(state["awake"]["remainingMs"].get<std::uint64_t>(), 1800000u);
  EXPECT_GE(state["awake"]["remainingMs"].get<std::uint64_t>(), 1790000u);
  EXPECT_EQ(state["awake"]["screen"], false);
  EXPECT_NE(listed().find("PlovArix keep awake"), std::string::npos);
  // A length of 45 minutes is refused although 30 is accepted.
  EXPECT_EQ(error(Json{{"action", "startAwake"}, {"minutes", 45}, {"screen", false}}), "invalid");

  // The step is taken from the table that the installing function fills in and is then called as
  // the exit would, so the wiring is tested along with the stop.
  app::services::DesktopServices services = app::services::stand_in_services();
  app::ipc::bodies::install_system_tools_services(services);
  services.stop_keep_awake(harness_->app());
  // Asked repeatedly, because the inhibitor may leave the list a little after the step has
  // returned.
  EXPECT_TRUE(test_support::eventually([&] { return listed().find("PlovArix") == std::string::npos; })) << listed();
}

}  // namespace
