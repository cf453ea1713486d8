// The current display configurations of an Xorg of the test's own (dummy
// driver, one output without EDID) and of Xvfb (one output whose mode has no
// timings), beside a machine without DRM.
#include <gtest/gtest.h>

#include "native_runtime/system/gpu_display/gpu_display.h"
#include "native_runtime/system/gpu_display/sysfs_fixture.h"
#include "support/display.h"
#include "support/dummy_xorg.h"

namespace {

namespace gd = native_runtime::system::gpu_display;
namespace sc = native_runtime::system::scripts;

base::Result<sc::HardwareJson> collect_on(const std::string& display) {
  test_support::TempHome home("gpu-xorg");
  home.set("DISPLAY", display);
  gpu_test::Sysfs sysfs;
  std::filesystem::remove_all(sysfs.root() / "sys");
  auto registry = std::make_shared<sc::CollectorRegistry>();
  gd::register_gpu_display_collector(*registry, sysfs.root());
  sc::NativeScriptHost host(home.env(), registry);
  return gd::collect_gpu_display_info(home.env(), host, sysfs.root());
}

TEST(GpuDisplayXorg, TheConnectedOutputWithItsModeAndRate) {
  test_support::DummyXorgModes modes{
      {R"("1920x1080_60" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync)",
       R"("1280x720_50" 74.25 1280 1720 1760 1980 720 725 730 750 +hsync +vsync)"},
      {"1920x1080_60", "1280x720_50"}};
  auto xorg = test_support::DummyXorg::start(modes);
  ASSERT_TRUE(xorg) << xorg.error();
  auto value = collect_on((*xorg)->display());
  ASSERT_TRUE(value) << value.error();
  // The dummy driver offers no RandR provider: no adapter name.
  EXPECT_EQ((*value)["display_configurations"].dump(),
            R"([{"adapter_name":"","device_name":"DUMMY0","monitor_key":"","width":1920,"height":1080,)"
            R"("refresh_hz":60}])");
  EXPECT_EQ((*value)["gpus"].dump(), "[]");
  EXPECT_EQ((*value)["dxgi_adapters"].dump(), "[]");
}

TEST(GpuDisplayXorg, XvfbsOneScreenWithTheRateItReports) {
  auto display = test_support::TestDisplay::start({.width = 1280, .height = 1024, .session_bus = false});
  ASSERT_TRUE(display) << display.error();
  auto value = collect_on((*display)->display());
  ASSERT_TRUE(value) << value.error();
  // Xvfb's mode has no dot clock: xrandr shows it at 0.00.
  ASSERT_NE((*display)->run("xrandr", {"--query"}).find(" 0.00*"), std::string::npos);
  EXPECT_EQ((*value)["display_configurations"].dump(),
            R"([{"adapter_name":"","device_name":"screen","monitor_key":"","width":1280,"height":1024,)"
            R"("refresh_hz":0}])");
}

}  // namespace
