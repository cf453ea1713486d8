// The current display configurations of an Xorg of the test's own (dummy
// driver, one output without EDID), beside a machine without DRM.
#include <gtest/gtest.h>

#include "native_runtime/system/gpu_display/gpu_display.h"
#include "native_runtime/system/gpu_display/sysfs_fixture.h"
#include "support/dummy_xorg.h"

namespace {

namespace gd = native_runtime::system::gpu_display;
namespace sc = native_runtime::system::scripts;

TEST(GpuDisplayXorg, TheConnectedOutputWithItsModeAndRate) {
  test_support::DummyXorgModes modes{
      {R"("1920x1080_60" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync)",
       R"("1280x720_50" 74.25 1280 1720 1760 1980 720 725 730 750 +hsync +vsync)"},
      {"1920x1080_60", "1280x720_50"}};
  auto xorg = test_support::DummyXorg::start(modes);
  ASSERT_TRUE(xorg) << xorg.error();
  test_support::TempHome home("gpu-xorg");
  home.set("DISPLAY", (*xorg)->display());
  gpu_test::Sysfs sysfs;
  std::filesystem::remove_all(sysfs.root() / "sys");

  auto registry = std::make_shared<sc::CollectorRegistry>();
  gd::register_gpu_display_collector(*registry, sysfs.root());
  sc::NativeScriptHost host(home.env(), registry);
  auto value = gd::collect_gpu_display_info(home.env(), host, sysfs.root());
  ASSERT_TRUE(value) << value.error();
  // The dummy driver offers no RandR provider: no adapter name.
  EXPECT_EQ((*value)["display_configurations"].dump(),
            R"([{"adapter_name":"","device_name":"DUMMY0","monitor_key":"","width":1920,"height":1080,)"
            R"("refresh_hz":60}])");
  EXPECT_EQ((*value)["gpus"].dump(), "[]");
  EXPECT_EQ((*value)["dxgi_adapters"].dump(), "[]");
}

}  // namespace
