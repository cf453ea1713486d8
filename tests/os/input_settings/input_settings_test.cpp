/*
 * Checks that pointer speed and double-click time are stored where the desktop looks for them, and
 * that they read back unchanged. The pointer tests run against a dummy X server and compare with
 * what xset and xinput report; the double-click tests compare with the gsettings program. A write
 * is thus confirmed from outside and not only by the matching read function. Each test has its own
 * temporary home, but the X server is shared by the whole pointer suite, so its state carries over
 * from test to test.
 */
#include <gtest/gtest.h>

#include <regex>

#include "os/gsettings/gsettings.h"
#include "os/input_settings/input_settings.h"
#include "support/dummy_xorg.h"
#include "support/temp_home.h"

namespace {

namespace is = os::input_settings;
using test_support::DummyXorg;

// xinput finds the device by this name. The X server creates it itself, so no real mouse is
// needed.
constexpr char kXtestPointer[] = "Virtual core XTEST pointer";

// The ratio `xset q` shows for the pointer acceleration.
double xset_acceleration(const DummyXorg& x) {
  const std::string out = x.run("xset", {"q"});
  std::smatch m;
  // -1 can never be a real ratio, so output without an acceleration line, such as that of a failed
  // run, fails the comparison.
  if (!std::regex_search(out, m, std::regex(R"(acceleration:\s*(\d+)/(\d+))"))) return -1;
  return std::stod(m[1]) / std::stod(m[2]);
}

class PointerSpeed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = DummyXorg::start();
    ASSERT_TRUE(started) << started.error();
    xorg_ = std::move(*started);
  }
  static void TearDownTestSuite() { xorg_.reset(); }
  void SetUp() override {
    home_.set("DISPLAY", xorg_->display());
    // No desktop schemas: the mirror has nowhere to go.
    home_.set("XDG_DATA_DIRS", home_.outside().string());
    home_.set("GSETTINGS_BACKEND", "memory");
  }

  // Static, so one server serves every test of the suite, while home_ below is made anew for each
  // test.
  static inline std::unique_ptr<DummyXorg> xorg_;
  test_support::TempHome home_{"pointer"};
};

TEST_F(PointerSpeed, CorePointerControlTakesSpeedOverFive) {
  // The ratio is the speed divided by five: 1 gives 0.2 and 13 gives 2.6.
  const std::vector<std::pair<std::uint8_t, double>> cases{{1, 0.2}, {10, 2.0}, {20, 4.0}, {13, 2.6}};
  for (const auto& [speed, ratio] : cases) {
    SCOPED_TRACE(speed);
    ASSERT_TRUE(is::write_pointer_speed(home_.env(), speed));
    EXPECT_DOUBLE_EQ(xset_acceleration(*xorg_), ratio);
    EXPECT_EQ(is::read_pointer_speed(home_.env()), speed);
  }
  // What another client set reads on the same scale: the X default is 10.
  ASSERT_NE(xorg_->run("xset", {"m", "2/1"}), "failed");
  // 2/1 is a ratio of 2.0, and times five that is 10.
  EXPECT_EQ(is::read_pointer_speed(home_.env()), 10);
}

TEST_F(PointerSpeed, LibinputDevicesTakeTheirOwnProperty) {
  // Creates the property on a device that lacks it, which is why the type has to be given. The
  // later set-prop can leave it out.
  ASSERT_NE(xorg_->run("xinput", {"set-prop", "--type=float", kXtestPointer, "libinput Accel Speed", "0"}), "failed");
  // One write has to reach both places: 0.50 in the device property and 15 / 5 = 3.0 in the core
  // control.
  ASSERT_TRUE(is::write_pointer_speed(home_.env(), 15));
  const std::string props = xorg_->run("xinput", {"list-props", kXtestPointer});
  EXPECT_NE(props.find("libinput Accel Speed"), std::string::npos);
  EXPECT_TRUE(std::regex_search(props, std::regex(R"(libinput Accel Speed \(\d+\):\s*0\.50)"))) << props;
  EXPECT_EQ(is::read_pointer_speed(home_.env()), 15);
  EXPECT_DOUBLE_EQ(xset_acceleration(*xorg_), 3.0);
  // Read back from the device, whatever the core control says.
  ASSERT_NE(xorg_->run("xinput", {"set-prop", kXtestPointer, "libinput Accel Speed", "-1"}), "failed");
  // The core control still stands at 3.0, which would read as 15. The answer 1 can only come from
  // the property, whose lowest value is -1.
  EXPECT_EQ(is::read_pointer_speed(home_.env()), 1);
}

TEST(PointerSpeedWithoutDisplay, ReadsNoneAndRefusesAWrite) {
  test_support::TempHome home("pointer-none");
  home.set("DISPLAY", std::nullopt);
  EXPECT_EQ(is::read_pointer_speed(home.env()), std::nullopt);
  EXPECT_FALSE(is::write_pointer_speed(home.env(), 10));
}

// GSettings on GLib's keyfile backend in the test's home, as the gsettings
// program sees it with the same variables.
class DesktopSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.set("GSETTINGS_BACKEND", "keyfile");
    home_.set("XDG_DATA_DIRS", std::nullopt);
  }
  std::string gsettings(std::vector<std::string> args) {
    // The program gets the variables of the test's home, so it reads the same keyfile as the code
    // under test.
    auto env = home_.environment();
    env.emplace_back("GSETTINGS_BACKEND", "keyfile");
    auto out = os::run_with_deadline({.program = "gsettings", .args = std::move(args), .env_set = env},
                                     std::chrono::seconds(10));
    // A missed deadline, a missing status and a failing exit all end in the same word, which has
    // no newline and so cannot equal the real output "300\n".
    if (!out || !out->status || !out->status->success()) return "failed";
    return out->stdout_bytes;
  }
  test_support::TempHome home_{"gsettings"};
};

TEST_F(DesktopSettings, DoubleClickIsWrittenWhereTheDesktopReadsIt) {
  // Nothing is written yet, so this is the default.
  EXPECT_EQ(is::read_double_click_time(home_.env()), 400u);
  ASSERT_TRUE(is::write_double_click_time(home_.env(), 300));
  EXPECT_EQ(gsettings({"get", "org.gnome.desktop.peripherals.mouse", "double-click"}), "300\n");
  EXPECT_EQ(is::read_double_click_time(home_.env()), 300u);
}

TEST_F(DesktopSettings, MissingSchemaReadsTheDefaultAndRefusesAWrite) {
  home_.set("XDG_DATA_DIRS", home_.outside().string());
  // GLib ends the process when settings are created for a schema that is not installed, so a
  // missing one has to be noticed beforehand and returned as a failure.
  EXPECT_FALSE(os::gsettings::Schema::open(home_.env(), "org.gnome.desktop.peripherals.mouse"));
  EXPECT_EQ(is::read_double_click_time(home_.env()), 400u);
  EXPECT_FALSE(is::write_double_click_time(home_.env(), 300));
}

TEST_F(DesktopSettings, KeysOfAnotherTypeOrOutsideTheirRangeAreRefused) {
  auto schema = os::gsettings::Schema::open(home_.env(), "org.gnome.desktop.peripherals.mouse");
  ASSERT_TRUE(schema);
  EXPECT_FALSE(schema->set_integer("speed", 1));    // a double
  EXPECT_FALSE(schema->set_real("speed", 1.5));     // range -1..1
  EXPECT_FALSE(schema->set_integer("no-such-key", 1));
  // After the refusals a value of the right type and range still goes through. 0.5 is exact in
  // binary, so comparing with == is sound.
  ASSERT_TRUE(schema->set_real("speed", 0.5));
  EXPECT_EQ(schema->real("speed"), 0.5);
}

}  // namespace
