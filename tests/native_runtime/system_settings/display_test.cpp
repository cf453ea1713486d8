// Displays, modes and the mode preview: what a RandR layout makes of them
// (made-up layouts), then the settings service on an Xorg of the test's own
// (dummy driver) with xrandr as the oracle and the Env on a manual clock,
// and last the program's exit through the ipc-probe.
#include <gtest/gtest.h>

#include <regex>

#include "native_runtime/system_settings/command/command.h"
#include "native_runtime/system_settings/display/display.h"
#include "os/system_env.h"
#include "payload/json.h"
#include "payload/write.h"
#include "support/display.h"
#include "support/dummy_xorg.h"
#include "support/edid_block.h"
#include "support/manual_clock.h"
#include "support/probe_program.h"
#include "support/temp_home.h"

namespace {

namespace ss = native_runtime::system_settings;
namespace xd = os::display;
using test_support::DummyXorg;

// --- Layouts.

xd::Mode mode(xd::ModeId id, std::uint16_t w, std::uint16_t h, std::uint32_t clock, std::uint16_t ht,
              std::uint16_t vt) {
  return xd::Mode{id, std::to_string(w) + "x" + std::to_string(h), w, h, clock, ht, vt, 0};
}

xd::Output output(xd::OutputId id, std::string name, xd::CrtcId crtc, std::vector<xd::ModeId> modes,
                  xd::Connection c = xd::Connection::Connected) {
  xd::Output o;
  o.id = id;
  o.name = std::move(name);
  o.connection = c;
  o.crtc = crtc;
  o.modes = std::move(modes);
  return o;
}

// HDMI-1 and HDMI-2 mirrored on CRTC 1, DP-1 alone on CRTC 2, eDP-1 without a CRTC.
xd::Layout three_monitors() {
  xd::Layout l;
  l.modes = {mode(10, 1920, 1080, 148500000, 2200, 1125), mode(11, 1920, 1080, 148352000, 2200, 1125),
             mode(12, 1280, 720, 74250000, 1650, 750),    mode(13, 1280, 720, 74250000, 1980, 750),
             mode(14, 1280, 720, 74500000, 1664, 748),    mode(15, 640, 480, 0, 800, 525),
             mode(16, 800, 600, 1000, 1000, 1000)};
  l.crtcs = {{1, 0, 0, 1920, 1080, 10, 1, {101, 102}}, {2, 1920, 0, 1280, 720, 13, 1, {103}}};
  l.outputs = {output(101, "HDMI-1", 1, {10}), output(102, "HDMI-2", 1, {10}),
               output(103, "DP-1", 2, {14, 12, 13, 10, 11, 15, 16}), output(104, "eDP-1", 0, {12}),
               output(105, "VGA-1", 0, {}, xd::Connection::Disconnected)};
  return l;
}

TEST(DisplayLayouts, OnlyOutputsOnACrtcOfTheirOwnAreDisplays) {
  auto l = three_monitors();
  const auto displays = ss::enumerate_displays(l);
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].id, "DP-1|DP-1");
  EXPECT_EQ(displays[0].name, "3 \xC2\xB7 DP-1");  // the mirrored two count
  EXPECT_EQ(displays[0].current, (ss::Mode{1280, 720, 50}));
  EXPECT_EQ(displays[0].crtc, 2u);
  // Ascending, one per (w, h, hz) with the last listed kept, none at 0 or 1 Hz.
  const auto modes = ss::list_display_modes(l, displays[0]);
  std::vector<std::pair<ss::Mode, xd::ModeId>> got;
  for (const auto& m : modes) got.push_back({m.mode, m.id});
  const std::vector<std::pair<ss::Mode, xd::ModeId>> expected{
      {{1280, 720, 50}, 13}, {{1280, 720, 60}, 12}, {{1920, 1080, 60}, 11}};
  EXPECT_EQ(got, expected);

  // The current mode is reported even at 0 Hz.
  l.crtcs[1].mode = 15;
  EXPECT_EQ(ss::enumerate_displays(l)[0].current, (ss::Mode{640, 480, 0}));
  // A CRTC showing no mode the layout knows gives no display.
  l.crtcs[1].mode = 99;
  EXPECT_TRUE(ss::enumerate_displays(l).empty());
}

TEST(DisplayLayouts, TheMonitorsEdidNamesTheDisplay) {
  auto l = three_monitors();
  l.outputs[2].edid = test_support::edid_block("DEL", 0xA0B1, 0x1A2B3C4D, "DELL U2720Q");
  auto displays = ss::enumerate_displays(l);
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].id, "DP-1|DEL-A0B1-1A2B3C4D");
  EXPECT_EQ(displays[0].name, "3 \xC2\xB7 DELL U2720Q");
  // Without a name descriptor the output names it; the identity stays.
  l.outputs[2].edid = test_support::edid_block("GSM", 0x5B0A, 0x0000BEEF, std::nullopt);
  displays = ss::enumerate_displays(l);
  EXPECT_EQ(displays[0].id, "DP-1|GSM-5B0A-0000BEEF");
  EXPECT_EQ(displays[0].name, "3 \xC2\xB7 DP-1");
  // Bytes that are no EDID block count as none.
  l.outputs[2].edid = std::string(128, 'x');
  EXPECT_EQ(ss::enumerate_displays(l)[0].id, "DP-1|DP-1");
}

// --- The service on the dummy Xorg.

constexpr char kDisplay[] = "DUMMY0|DUMMY0";

test_support::DummyXorgModes test_modes() {
  return {{R"("1920x1080_60" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync)",
           R"("1280x720_60" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync)",
           R"("1280x720_50" 74.25 1280 1720 1760 1980 720 725 730 750 +hsync +vsync)",
           R"("1024x768_60" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync)"},
          {"1920x1080_60", "1280x720_60", "1280x720_50", "1024x768_60"}};
}

// DUMMY0's mode and rate as xrandr shows them: "1280x720@50.00".
std::string xrandr_mode(const DummyXorg& x) {
  const std::string out = x.run("xrandr", {"--query"});
  std::smatch geometry, rate;
  if (!std::regex_search(out, geometry, std::regex(R"(DUMMY0 connected (?:primary )?(\d+x\d+)\+)")) ||
      !std::regex_search(out, rate, std::regex(R"(\n\s+\S+\s+(?:[\d.]+\+?\s+)*?([\d.]+)\*)"))) {
    return out;
  }
  return geometry[1].str() + "@" + rate[1].str();
}

// The environment of a settings service on `display`, without sound or buses.
os::SystemEnv::Options quiet_options(test_support::TempHome& home, const std::string& display) {
  auto options = home.env_options();
  options.variables["DISPLAY"] = display;
  options.variables["PULSE_SERVER"] = "unix:" + home.outside().string() + "/no-server";
  options.variables["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + home.outside().string() + "/no-bus";
  options.variables["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
  options.variables["GSETTINGS_BACKEND"] = "memory";
  return options;
}

class DisplayPreview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = DummyXorg::start(test_modes());
    ASSERT_TRUE(started) << started.error();
    xorg_ = std::move(*started);
  }
  static void TearDownTestSuite() { xorg_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(xorg_);
    auto options = quiet_options(home_, xorg_->display());
    options.clock = &clock_;
    env_ = std::make_unique<os::SystemEnv>(std::move(options));
    settings_ = std::make_unique<ss::SystemSettings>(*env_);
  }
  void TearDown() override { settings_.reset(); }

  base::Result<ss::Settings> ask(ss::Request request) { return settings_->dispatch_system_settings(request); }
  std::string error(ss::Request request) {
    auto answer = ask(std::move(request));
    return answer ? "<state>" : answer.error();
  }
  static ss::request::PreviewDisplay preview(std::uint32_t w, std::uint32_t h, std::uint32_t hz) {
    return {kDisplay, {w, h, hz}};
  }
  std::string mode() const { return xrandr_mode(*xorg_); }

  static inline std::unique_ptr<DummyXorg> xorg_;
  test_support::TempHome home_{"display"};
  test_support::ManualClock clock_;
  std::unique_ptr<os::SystemEnv> env_;
  std::unique_ptr<ss::SystemSettings> settings_;
};

TEST_F(DisplayPreview, ReadListsTheDisplayAndItsModes) {
  ASSERT_EQ(mode(), "1920x1080@60.00");
  auto s = ask(ss::request::Read{});
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->displays.size(), 1u);
  const auto& d = s->displays[0];
  EXPECT_EQ(d.id, kDisplay);
  EXPECT_EQ(d.name, "1 \xC2\xB7 DUMMY0");
  EXPECT_EQ(d.current, (ss::Mode{1920, 1080, 60}));
  EXPECT_FALSE(s->display_preview);
  // The server lists "1280x720" at 59.86 and "1280x720_60" at 60.00: one entry.
  ASSERT_NE(xorg_->run("xrandr", {"--query"}).find("1280x720_60"), std::string::npos);
  int hd60 = 0;
  bool hd50 = false;
  for (std::size_t i = 0; i < d.modes.size(); ++i) {
    const auto& m = d.modes[i];
    EXPECT_GT(m.hz, 1u);
    if (i > 0) {
      const auto& p = d.modes[i - 1];
      EXPECT_LT(std::tie(p.width, p.height, p.hz), std::tie(m.width, m.height, m.hz));
    }
    if (m == ss::Mode{1280, 720, 60}) ++hd60;
    if (m == ss::Mode{1280, 720, 50}) hd50 = true;
  }
  EXPECT_EQ(hd60, 1);
  EXPECT_TRUE(hd50);
  // As the page gets it.
  const std::string json = payload::to_json(s->displays[0]);
  EXPECT_TRUE(json.starts_with(
      R"({"id":"DUMMY0|DUMMY0","name":"1 )"
      "\xC2\xB7"
      R"( DUMMY0","current":{"width":1920,"height":1080,"hz":60},"modes":[)"))
      << json;
}

TEST_F(DisplayPreview, KeptInTimeStaysAndLeftAloneReverts) {
  auto s = ask(preview(1280, 720, 50));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(mode(), "1280x720@50.00");
  ASSERT_TRUE(s->display_preview);
  EXPECT_EQ(s->display_preview->id, 1u);
  EXPECT_EQ(s->display_preview->remaining_ms, 15000u);
  EXPECT_EQ(s->displays[0].current, (ss::Mode{1280, 720, 50}));
  EXPECT_EQ(error(preview(1024, 768, 60)), "busy");

  clock_.advance(std::chrono::seconds(14));
  s = ask(ss::request::FinishDisplay{1, true});
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->display_preview);
  EXPECT_EQ(mode(), "1280x720@50.00");
  clock_.advance(std::chrono::seconds(2));  // the kept preview's task
  EXPECT_EQ(clock_.pending_tasks(), 0u);
  EXPECT_EQ(mode(), "1280x720@50.00");

  // Another number finishes nothing; the deadline reverts to the mode before.
  ASSERT_EQ(error(preview(1024, 768, 60)), "<state>");
  EXPECT_EQ(mode(), "1024x768@60.00");
  s = ask(ss::request::FinishDisplay{7, false});
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(s->display_preview);
  EXPECT_EQ(s->display_preview->id, 2u);
  EXPECT_EQ(mode(), "1024x768@60.00");
  clock_.advance(std::chrono::seconds(15));
  EXPECT_EQ(mode(), "1280x720@50.00");
  s = ask(ss::request::Read{});
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->display_preview);
  EXPECT_EQ(s->displays[0].current, (ss::Mode{1280, 720, 50}));

  // The mode in use: success without a preview, and no number used up.
  s = ask(preview(1280, 720, 50));
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->display_preview);
  s = ask(preview(1920, 1080, 60));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->display_preview->id, 3u);
  // Of the two 1920x1080 modes at 60 Hz the one the server lists last.
  EXPECT_EQ(mode(), "1920x1080@59.96");
}

TEST_F(DisplayPreview, AKeepAfterTheDeadlineReverts) {
  ASSERT_TRUE(ask(preview(1280, 720, 60)));
  EXPECT_EQ(mode(), "1280x720@60.00");
  clock_.advance(std::chrono::milliseconds(14999));
  // Past the deadline by the time it is read, before the task has run.
  clock_.advance_on_every_reading(std::chrono::milliseconds(1001));
  auto s = ask(ss::request::Read{});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->display_preview->remaining_ms, 0u);
  s = ask(ss::request::FinishDisplay{1, true});
  clock_.advance_on_every_reading(std::chrono::milliseconds(0));
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->display_preview);
  EXPECT_EQ(mode(), "1920x1080@60.00");
  EXPECT_EQ(clock_.pending_tasks(), 1u);  // finds nothing when it runs
  clock_.advance(std::chrono::seconds(1));
  EXPECT_EQ(mode(), "1920x1080@60.00");
}

TEST_F(DisplayPreview, RefusalsAndAModeChangedBehindOurBack) {
  EXPECT_EQ(error(preview(1280, 720, 59)), "invalid");
  EXPECT_EQ(error(ss::request::PreviewDisplay{std::string(513, 'x'), {1280, 720, 60}}), "invalid");
  EXPECT_EQ(error(ss::request::PreviewDisplay{std::string(512, 'x'), {1280, 720, 60}}), "unavailable");
  EXPECT_EQ(error(ss::request::PreviewDisplay{"DUMMY1|DUMMY1", {1280, 720, 60}}), "unavailable");
  EXPECT_EQ(mode(), "1920x1080@60.00");
  EXPECT_EQ(clock_.pending_tasks(), 0u);

  ASSERT_TRUE(ask(preview(1280, 720, 60)));
  ASSERT_NE(xorg_->run("xrandr", {"--output", "DUMMY0", "--mode", "1024x768_60"}), "failed");
  EXPECT_EQ(error(ss::request::FinishDisplay{1, true}), "unavailable");
  auto s = ask(ss::request::Read{});
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->display_preview);
  EXPECT_EQ(mode(), "1024x768@60.00");  // not ours to undo
  // The exit step with nothing pending, then with a preview pending.
  settings_->finish_display_preview();
  ASSERT_TRUE(ask(preview(1920, 1080, 60)));
  EXPECT_EQ(mode(), "1920x1080@59.96");
  settings_->finish_display_preview();
  EXPECT_EQ(mode(), "1024x768@60.00");
  s = ask(ss::request::Read{});
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->display_preview);
}

TEST(DisplayPreviewWithoutServer, NoDisplays) {
  test_support::TempHome home("display-none");
  auto options = quiet_options(home, "");
  options.variables["DISPLAY"] = std::nullopt;
  os::SystemEnv env(std::move(options));
  ss::SystemSettings settings(env);
  auto s = settings.dispatch_system_settings(ss::request::Read{});
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->displays.empty());
  auto refused = settings.dispatch_system_settings(ss::request::PreviewDisplay{kDisplay, {1280, 720, 60}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unavailable");
  EXPECT_TRUE(settings.dispatch_system_settings(ss::request::FinishDisplay{1, true}));
}

// The program: the command from the main window and another, and a preview
// still pending when the probe's input ends.
TEST(DisplayPreviewProgram, ExitRevertsAPendingPreview) {
  auto started = DummyXorg::start(test_modes());
  ASSERT_TRUE(started) << started.error();
  auto& x = **started;
  test_support::TempHome home("display-probe");
  auto env = home.environment();
  env.emplace_back("DISPLAY", x.display());
  env.emplace_back("PULSE_SERVER", "unix:" + home.outside().string() + "/no-server");
  env.emplace_back("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home.outside().string() + "/no-bus");
  env.emplace_back("GSETTINGS_BACKEND", "memory");
  auto probe = test_support::ProbeProgram::start(env, {"DBUS_SESSION_BUS_ADDRESS"});
  ASSERT_TRUE(probe) << probe.error();
  const std::string request =
      R"({"action":"previewDisplay","display":"DUMMY0|DUMMY0","mode":{"width":1280,"height":720,"hz":60}})";
  const auto call = [&](const std::string& window) -> payload::Json {
    const std::string answer = probe->call(window, "system_settings", R"({"request":)" + request + "}");
    if (!payload::Json::accept(answer)) return answer;
    return payload::Json::parse(answer);
  };

  auto answer = call("main");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["displayPreview"]["id"], 1);
  EXPECT_EQ(answer["ok"]["displays"][0]["current"], payload::Json::parse(R"({"width":1280,"height":720,"hz":60})"));
  EXPECT_EQ(xrandr_mode(x), "1280x720@60.00");
  answer = call("file-search-results");
  EXPECT_EQ(answer, payload::Json::parse(R"({"error":"forbidden"})"));
  EXPECT_EQ(xrandr_mode(x), "1280x720@60.00");

  EXPECT_TRUE(probe->finish());
  EXPECT_EQ(xrandr_mode(x), "1920x1080@60.00");
}

}  // namespace
