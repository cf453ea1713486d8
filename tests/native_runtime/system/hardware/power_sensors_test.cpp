// The power and sensor view: batteries and the power profile from UPower and
// power-profiles-daemon stand-ins on a private system bus, their sysfs
// fallbacks, thermal zones and fans on machine trees made by the test.
#include "native_runtime/system/hardware/power_sensors.h"

#include <gtest/gtest.h>

#include "native_runtime/system/hardware/collectors.h"
#include "native_runtime/system/hardware/machine_tree.h"
#include "native_runtime/system/hardware/views.h"
#include "support/bus_stand_ins.h"

namespace {

namespace hw = native_runtime::system::hardware;
namespace sc = native_runtime::system::scripts;
using hardware_test::MachineTree;
using Json = sc::HardwareJson;
using test_support::MockService;
using test_support::PrivateBus;

constexpr char kUPower[] = "org.freedesktop.UPower";
constexpr char kBattery[] = "/org/freedesktop/UPower/devices/bat0";
constexpr char kProfiles[] = "net.hadess.PowerProfiles";

// One private bus and two mock daemons serve the whole suite, while the home and the tree are new
// for each test. A test picks on_the_bus() or without_a_bus() before run(), since that address
// decides whether the daemons or sysfs answer.
class PowerSensors : public ::testing::Test {
 protected:
  // The bus has to be up first, because both mocks are started on it.
  static void SetUpTestSuite() {
    bus_ = PrivateBus::start().value();
    upower_ = MockService::from_template(*bus_, "upower", kUPower).value();
    profiles_ = MockService::from_template(*bus_, "power_profiles_daemon", kProfiles).value();
  }
  // Takes the services down before the bus they are connected to, the reverse of the set-up.
  static void TearDownTestSuite() {
    profiles_.reset();
    upower_.reset();
    bus_.reset();
  }
  void SetUp() override { sources_.root = tree_.root(); }
  // The mock daemon outlives the test, so a battery left behind would show up in the next one. The
  // reply is ignored because tests that add no battery have nothing to remove.
  void TearDown() override {
    (void)bus_->call(kUPower, "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock.RemoveObject", {kBattery});
  }

  void on_the_bus() { home_.set("DBUS_SYSTEM_BUS_ADDRESS", bus_->address()); }
  void without_a_bus() { home_.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home_.root() / "no-bus").string()); }
  // The figures are passed as text. Design and full capacity are placed in variant text, so they
  // need a decimal point ("50.0") to be read as doubles. An ASSERT that fails here leaves only
  // this helper; the calling test goes on.
  void battery(const std::string& percent, const std::string& seconds, const std::string& design,
               const std::string& full) {
    ASSERT_NE(bus_->call(kUPower, "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock.AddDischargingBattery",
                         {"bat0", "Battery", percent, seconds}),
              "failed");
    ASSERT_NE(bus_->call(kUPower, kBattery, "org.freedesktop.DBus.Mock.AddProperty",
                         {"org.freedesktop.UPower.Device", "EnergyFullDesign", "<" + design + ">"}),
              "failed");
    ASSERT_NE(bus_->call(kUPower, kBattery, "org.freedesktop.DBus.Properties.Set",
                         {"org.freedesktop.UPower.Device", "EnergyFull", "<" + full + ">"}),
              "failed");
  }
  // The inner quotes make the variant a string; without them the profile name would not parse as
  // one.
  void active_profile(const std::string& profile) {
    ASSERT_NE(bus_->call(kProfiles, "/net/hadess/PowerProfiles", "org.freedesktop.DBus.Properties.Set",
                         {kProfiles, "ActiveProfile", "<'" + profile + "'>"}),
              "failed");
  }

  Json run() {
    auto value = hardware_test::inspect_view(home_.env(), sources_, hw::kPowerSensorsView);
    EXPECT_TRUE(value) << value.error();
    return value ? *value : Json();
  }

  // Static because the suite's set-up and tear-down are static; inline lets them be defined inside
  // the class.
  static inline std::unique_ptr<PrivateBus> bus_;
  static inline std::unique_ptr<MockService> upower_, profiles_;
  test_support::TempHome home_{"hardware-power"};
  MachineTree tree_;
  hw::HardwareSources sources_;
};

// The figures are converted: 1200 s is 20 min, 50.0 Wh is 50000 mWh, 42.0 Wh is 42000 mWh, and 42
// of 50 gives a health of 84 percent. The tree is empty, so zones and fans are empty lists whose
// provider is "unavailable".
TEST_F(PowerSensors, ADischargingBatteryAndTheActiveProfile) {
  on_the_bus();
  battery("50.0", "1200", "50.0", "42.0");
  active_profile("performance");
  EXPECT_EQ(run().dump(),
            R"({"power_plan":{"name":"performance","caption":"performance","active":true},)"
            R"("batteries":[{"name":"Battery","status":"other","status_code":1,"charge_percent":50,)"
            R"("estimated_run_time_min":20,"design_capacity_mwh":50000,"full_charge_capacity_mwh":42000,)"
            R"("health_percent":84}],"thermal_zones":[],"fans":[],)"
            R"("providers":{"root\\cimv2:Win32_Battery":"upower","root\\cimv2:Win32_Fan":"unavailable",)"
            R"("root\\cimv2\\power:Win32_PowerPlan":"power-profiles","root\\wmi:BatteryFullChargedCapacity":"upower",)"
            R"("root\\wmi:BatteryStaticData":"upower","root\\wmi:MSAcpi_ThermalZoneTemperature":"unavailable"}})");
}

// A zero from the daemon means the figure is not known, so it becomes null. Health is null too, as
// it would divide by the design capacity, while the full charge is still reported.
TEST_F(PowerSensors, NoDesignCapacityAndNoRunTimeAreNull) {
  on_the_bus();
  battery("50.0", "0", "0.0", "42.0");
  const Json b = run()["batteries"][0];
  EXPECT_EQ(b["health_percent"], nullptr);
  EXPECT_EQ(b["design_capacity_mwh"], nullptr);
  EXPECT_EQ(b["estimated_run_time_min"], nullptr);
  EXPECT_EQ(b["full_charge_capacity_mwh"], 42000);
}

TEST_F(PowerSensors, WithoutTheDaemonsTheKernelsClasses) {
  without_a_bus();
  // The settings page's one plan without a daemon.
  EXPECT_EQ(run()["power_plan"].dump(), R"({"name":"balanced","caption":"balanced","active":true})");
  // A machine without a battery gives an empty array, not null.
  EXPECT_EQ(run()["batteries"], Json::array());
  tree_.put("sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "schedutil\n");
  // A mains supply sits in the same folder as the batteries and must not be listed as one. BAT0
  // has no type file in this tree and is still expected.
  tree_.put("sys/class/power_supply/AC/type", "Mains\n");
  const std::string bat = "sys/class/power_supply/BAT0/";
  tree_.put(bat + "status", "Discharging\n");
  tree_.put(bat + "capacity", "64\n");
  // The level decides the status here: a discharging battery at level "Low" is reported as low
  // with code 4.
  tree_.put(bat + "capacity_level", "Low\n");
  tree_.put(bat + "model_name", "5B10W13930\n");
  // sysfs counts in microwatt-hours: 57000000 becomes 57000 mWh and 51300000 becomes 51300 mWh, so
  // health is 51300 / 57000 = 90 percent.
  tree_.put(bat + "energy_full_design", "57000000\n");
  tree_.put(bat + "energy_full", "51300000\n");
  // Each run builds a new registry and host, so this second one picks up the files written since
  // the first.
  const Json value = run();
  // A frequency governor is no plan.
  EXPECT_EQ(value["power_plan"].dump(), R"({"name":"balanced","caption":"balanced","active":true})");
  EXPECT_EQ(value["providers"]["root\\cimv2\\power:Win32_PowerPlan"], "default");
  EXPECT_EQ(value["batteries"].dump(),
            R"([{"name":"5B10W13930","status":"low","status_code":4,"charge_percent":64,)"
            R"("estimated_run_time_min":null,"design_capacity_mwh":57000,"full_charge_capacity_mwh":51300,)"
            R"("health_percent":90}])");
  EXPECT_EQ(value["providers"]["root\\cimv2:Win32_Battery"], "sysfs");
}

TEST_F(PowerSensors, ThermalZonesInNumberOrderAndFans) {
  without_a_bus();
  // Thousandths of a degree. 26850 is 26.85 and is shown as 26.9, 40050 as 40.1. Zero and negative
  // readings are expected as null, yet their zones stay in the list.
  const char* temps[] = {"26850", "40050", "0", "-5000"};
  for (int i = 0; i < 4; ++i) {
    // Zone 10 sorts after zone 2 by number, not by name.
    const std::string at = "sys/class/thermal/thermal_zone" + std::to_string(i == 3 ? 10 : i) + "/";
    tree_.put(at + "temp", std::string(temps[i]) + "\n");
    if (i == 0) {
      // The type file of a trip point tells what its temp file means: passive gives 95.0 and
      // critical 105050 gives 105.1. Zones without trip points have null for both.
      tree_.put(at + "trip_point_0_type", "passive\n");
      tree_.put(at + "trip_point_0_temp", "95000\n");
      tree_.put(at + "trip_point_1_type", "critical\n");
      tree_.put(at + "trip_point_1_temp", "105050\n");
    }
  }
  // Cooling devices share the folder with the zones and must not be taken for one.
  tree_.folder("sys/class/thermal/cooling_device0");
  tree_.put("sys/class/hwmon/hwmon3/name", "thinkpad\n");
  tree_.put("sys/class/hwmon/hwmon3/fan1_input", "2900\n");
  // A fan standing still is still listed as OK, with its target as the desired speed. Fan 1 has no
  // target file, so its desired speed is null.
  tree_.put("sys/class/hwmon/hwmon3/fan2_input", "0\n");
  tree_.put("sys/class/hwmon/hwmon3/fan2_target", "1500\n");
  // A sensor chip without a fan input adds no fan.
  tree_.put("sys/class/hwmon/hwmon0/name", "acpitz\n");
  const Json value = run();
  // The names are numbered by position, starting at 1: the folder thermal_zone10 is fourth in
  // order and becomes "ACPI Thermal Zone 4".
  EXPECT_EQ(value["thermal_zones"].dump(),
            R"([{"name":"ACPI Thermal Zone 1","source":"acpi","current_c":26.9,"critical_c":105.1,"passive_c":95.0},)"
            R"({"name":"ACPI Thermal Zone 2","source":"acpi","current_c":40.1,"critical_c":null,"passive_c":null},)"
            R"({"name":"ACPI Thermal Zone 3","source":"acpi","current_c":null,"critical_c":null,"passive_c":null},)"
            R"({"name":"ACPI Thermal Zone 4","source":"acpi","current_c":null,"critical_c":null,"passive_c":null}])");
  EXPECT_EQ(value["fans"].dump(),
            R"([{"name":"thinkpad fan 1","status":"OK","desired_speed_rpm":null,"active_cooling":true},)"
            R"({"name":"thinkpad fan 2","status":"OK","desired_speed_rpm":1500,"active_cooling":true}])");
}

TEST(BatteryStatus, UPowerStates) {
  struct Case {
    std::uint32_t state, warning;
    std::int64_t code;
    const char* text;
  };
  // For state 2 the warning level picks the result: 1 gives "other", 3 "low", 4 "critical". State
  // 3 is critical even with warning 0, and both 0 and 6 end as "unknown".
  for (const Case& c : {Case{1, 0, 6, "charging"}, Case{2, 1, 1, "other"}, Case{2, 3, 4, "low"},
                        Case{2, 4, 5, "critical"}, Case{3, 0, 5, "critical"}, Case{4, 0, 3, "fully_charged"},
                        Case{5, 0, 11, "partially_charged"}, Case{0, 0, 2, "unknown"}, Case{6, 0, 2, "unknown"}}) {
    const auto status = hw::battery_status_of(c.state, c.warning);
    // The message shows only the state, so among the three cases of state 2 the expected code
    // tells which one failed.
    EXPECT_EQ(status.code, c.code) << c.state;
    EXPECT_EQ(status.text, c.text) << c.state;
  }
}

TEST(ThisMachinePower, EveryMemberWithItsType) {
  test_support::TempHome home("hardware-power");
  auto value = hardware_test::inspect_view(home.env(), {}, hw::kPowerSensorsView);
  ASSERT_TRUE(value) << value.error();
  // The plan's name and its active flag must be there on any machine, whatever their values;
  // batteries, zones and fans may be empty.
  EXPECT_TRUE((*value)["power_plan"]["name"].is_string());
  EXPECT_TRUE((*value)["power_plan"]["active"].is_boolean());
  for (const char* list : {"batteries", "thermal_zones", "fans"}) EXPECT_TRUE((*value)[list].is_array()) << list;
  EXPECT_TRUE((*value)["providers"].is_object());
}

}  // namespace
