// Volume, mute and balance of the default playback device against a real
// PulseAudio server with a stereo and a six-channel null sink; every change
// is checked with the server's own pactl.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "native_runtime/system_settings/command/command.h"
#include "support/pulse_server.h"
#include "support/temp_home.h"

namespace {

namespace ss = native_runtime::system_settings;
using test_support::PulseServer;

// The percents pactl shows for the default sink, channel by channel.
std::vector<int> pactl_percents(const PulseServer& pulse) {
  const std::string out = pulse.pactl({"get-sink-volume", "@DEFAULT_SINK@"});
  std::vector<int> percents;
  // Takes the digits between a slash and a percent sign, once per channel. An answer without such
  // a part, as from a failed call, gives an empty list and so fails the comparison.
  const std::regex percent(R"(/\s*(\d+)%)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), percent); it != std::sregex_iterator(); ++it) {
    percents.push_back(std::stoi((*it)[1]));
  }
  return percents;
}

// One server serves the whole suite, while each test gets its own home and settings object. Sink
// state therefore outlives a test and is put back in SetUp.
class SettingsAudio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = PulseServer::start({{"stereo", 2}, {"surround", 6}});
    ASSERT_TRUE(started) << started.error();
    pulse_ = std::move(*started);
  }
  static void TearDownTestSuite() { pulse_.reset(); }

  void SetUp() override {
    // The settings object already exists when these variables are set, so the server address has
    // to be looked up at request time. The test without a server relies on this too.
    home_.set("PULSE_SERVER", pulse_->address());
    home_.set("DISPLAY", std::nullopt);
    home_.set("GSETTINGS_BACKEND", "memory");
    home_.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home_.outside().string() + "/no-bus");
    // Undoes what an earlier test may have left on the shared server: another default sink,
    // unequal channels or a muted stereo sink.
    ASSERT_NE(pulse_->pactl({"set-default-sink", "stereo"}), "failed");
    ASSERT_NE(pulse_->pactl({"set-sink-volume", "stereo", "50%"}), "failed");
    ASSERT_NE(pulse_->pactl({"set-sink-volume", "surround", "50%"}), "failed");
    ASSERT_NE(pulse_->pactl({"set-sink-mute", "stereo", "0"}), "failed");
  }

  base::Result<ss::Settings> ask(ss::Request request) { return settings_.dispatch_system_settings(request); }

  static inline std::unique_ptr<PulseServer> pulse_;
  // Has to stay ahead of the settings object, which is built from this home's environment and must
  // be destroyed before it.
  test_support::TempHome home_{"settings-audio"};
  ss::SystemSettings settings_{home_.env()};
};

TEST_F(SettingsAudio, StereoDefaultReadsVolumeMuteAndBalance) {
  auto s = ask(ss::request::Read{});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->volume, 50u);
  EXPECT_EQ(s->muted, false);
  ASSERT_TRUE(s->balance);
  EXPECT_EQ(s->balance->device, "stereo");
  EXPECT_EQ(s->balance->left, 50u);
  EXPECT_EQ(s->balance->right, 50u);
  EXPECT_EQ(s->mouse_speed, std::nullopt);
  EXPECT_EQ(s->double_click, 400u);
}

TEST_F(SettingsAudio, ChannelThenMasterKeepsTheBalance) {
  auto s = ask(ss::request::Channel{"stereo", 0, 20});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(pactl_percents(*pulse_), (std::vector<int>{20, 50}));
  // The volume is that of the loudest channel: with 20 and 50 it stays 50.
  EXPECT_EQ(s->volume, 50u);
  EXPECT_EQ(s->balance->left, 20u);

  s = ask(ss::request::Volume{100});
  ASSERT_TRUE(s) << s.error();
  // The master scales by the loudest channel: going from 50 to 100 doubles both, so 20 becomes 40
  // and the ratio is kept.
  EXPECT_EQ(pactl_percents(*pulse_), (std::vector<int>{40, 100}));
  EXPECT_EQ(s->volume, 100u);
}

TEST_F(SettingsAudio, VolumeSetsEveryChannelAndMuteIsSeen) {
  auto s = ask(ss::request::Volume{35});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(pactl_percents(*pulse_), (std::vector<int>{35, 35}));
  s = ask(ss::request::Mute{true});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->muted, true);
  EXPECT_NE(pulse_->pactl({"get-sink-mute", "@DEFAULT_SINK@"}).find("yes"), std::string::npos);
}

TEST_F(SettingsAudio, SixChannelsHaveNoBalanceAndRefuseAChannel) {
  ASSERT_NE(pulse_->pactl({"set-default-sink", "surround"}), "failed");
  auto s = ask(ss::request::Read{});
  ASSERT_TRUE(s) << s.error();
  // Volume and mute don't depend on the channel count; just the balance needs a left and right
  // pair.
  EXPECT_EQ(s->volume, 50u);
  EXPECT_EQ(s->muted, false);
  EXPECT_FALSE(s->balance);
  // The stereo sink is no longer the default one.
  auto refused = ask(ss::request::Channel{"stereo", 1, 10});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "write");
  // A name that matches only in part is no match either.
  ASSERT_NE(pulse_->pactl({"set-default-sink", "stereo"}), "failed");
  // This name differs from the sink's in case alone.
  refused = ask(ss::request::Channel{"Stereo", 1, 10});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "write");
}

TEST_F(SettingsAudio, LoudLevelsAreNotClampedBelow255) {
  ASSERT_NE(pulse_->pactl({"set-sink-volume", "stereo", "150%"}), "failed");
  auto s = ask(ss::request::Read{});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->volume, 150u);
}

TEST_F(SettingsAudio, NoServerLeavesOnlyTheAudioMembersNull) {
  // Reading still succeeds without a server and leaves the audio members empty, whereas a write
  // has to report its failure.
  home_.set("PULSE_SERVER", pulse_->absent_address());
  auto s = ask(ss::request::Read{});
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->volume);
  EXPECT_FALSE(s->muted);
  EXPECT_FALSE(s->balance);
  EXPECT_TRUE(s->supported);
  EXPECT_EQ(s->double_click, 400u);
  auto refused = ask(ss::request::Volume{20});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "write");
}

TEST(PercentOfLevel, RoundsHalfAwayAndClamps) {
  // 0x10000 is PulseAudio's level for 100 percent. Three times that would be 300 and is held at
  // 255, and a value that is no number gives 0.
  EXPECT_EQ(ss::percent_of_level(0x10000), 100u);
  EXPECT_EQ(ss::percent_of_level(0x10000 * 0.125), 13u);  // 12.5 rounds up
  EXPECT_EQ(ss::percent_of_level(0x10000 * 3.0), 255u);
  EXPECT_EQ(ss::percent_of_level(std::nan("")), 0u);
  // 65536 * 0.35 is 22937.6, rounded up to 22938.
  EXPECT_EQ(ss::level_of_percent(35), 22938u);
}

}  // namespace
