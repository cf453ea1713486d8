// GPU and display inspection on sysfs trees made by the test: the
// collector's {gpus, monitors} through the hardware runner, the adapters
// beside it, a machine without DRM, and the texts of fixed UTF-16 buffers.
// No X server: the configurations are the Xorg test's.
#include "native_runtime/system/gpu_display/gpu_display.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/log.h"
#include "native_runtime/system/gpu_display/sysfs_fixture.h"
#include "native_runtime/system/scripts/test_host.h"

namespace {

namespace gd = native_runtime::system::gpu_display;
namespace sc = native_runtime::system::scripts;
using gpu_test::edid;
using gpu_test::Sysfs;

// Each test builds its own machine in `sysfs_`, and every `collect()` reads that tree afresh. A
// test can therefore change files between two calls and compare the answers.
class GpuDisplay : public ::testing::Test {
 protected:
  // With DISPLAY unset no X server is asked, so the whole-object texts below can count on
  // `"display_configurations":[]` even when the tests run inside a desktop session.
  void SetUp() override { home_.set("DISPLAY", std::nullopt); }

  // The root is handed over twice: once to the registered collector, which answers `gpus` and
  // `monitors`, and once to the call itself for the adapters beside them. Both must name the same
  // tree, or the two halves would describe different machines.
  base::Result<sc::HardwareJson> collect() {
    auto registry = std::make_shared<sc::CollectorRegistry>();
    gd::register_gpu_display_collector(*registry, sysfs_.root());
    sc::NativeScriptHost host(home_.env(), registry);
    return gd::collect_gpu_display_info(home_.env(), host, sysfs_.root());
  }
  // Dumps one member of the answer. A failed collection gives its error text instead, so an
  // equality check fails with the reason in its message.
  std::string collected(const char* key) {
    auto value = collect();
    return value ? (*value)[key].dump() : "error: " + value.error();
  }

  test_support::TempHome home_{"gpu"};
  Sysfs sysfs_;
};

TEST_F(GpuDisplay, OneCardWithAMonitorAnswersTheWholeObject) {
  // The ids come back in two forms: as the pci.ids text in the names, and as decimal numbers in
  // the adapter, where 0x1002 is 4098 and 0x73bf is 29631.
  sysfs_.pci_card(0, "0x1002", "0x73bf", "1.2.3");
  sysfs_.put("sys/class/drm/card0/device/mem_info_vram_total", "17179869184\n");
  sysfs_.put("sys/class/drm/card0/device/mem_info_gtt_total", "8589934592\n");
  sysfs_.connector("card0-HDMI-A-1", "connected", edid("DEL", 0x41A8, "DELL U2720Q", 60, 34));
  // A disconnected connector must leave no entry, so the expected `monitors` holds the HDMI one
  // alone.
  sysfs_.connector("card0-DP-1", "disconnected", "");
  // Not cards: the render node and the class's own files.
  sysfs_.put("sys/class/drm/renderD128/dev", "226:128\n");
  sysfs_.put("sys/class/drm/version", "drm 1.1.0 20060810\n");

  auto value = collect();
  ASSERT_TRUE(value) << value.error();
  const std::string amd = "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]";
  EXPECT_EQ(value->dump(),
            R"({"gpus":[{"name":")" + amd +
                R"(","video_processor":"Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]","driver_version":"1.2.3",)"
                R"("driver_date":""}],)"
                R"("monitors":[{"display_key":"DEL41A8","manufacturer":"DEL","model":"DELL U2720Q",)"
                R"("product_code":"41A8","width_cm":60,"height_cm":34,"connection_code":5}],)"
                R"("providers":{"root\\cimv2:Win32_VideoController":"sysfs",)"
                R"("root\\wmi:WmiMonitorBasicDisplayParams":"sysfs","root\\wmi:WmiMonitorConnectionParams":"sysfs",)"
                R"("root\\wmi:WmiMonitorID":"sysfs"},)"
                R"("dxgi_adapters":[{"description":")" +
                amd +
                R"(","vendor_id":4098,"device_id":29631,"dedicated_video_memory":17179869184,)"
                R"("shared_system_memory":8589934592,"flags":0}],"display_configurations":[]})");
}

TEST_F(GpuDisplay, ConnectorsWithoutAValidEdidKeepTheirConnectionCode) {
  std::string bad_sum = edid("BOE", 0x0BCA, "Panel", 31, 17);
  // `edid()` sets byte 127 so that the 128 bytes sum to 0 modulo 256. One more makes the sum 1,
  // while the rest of the block stays readable.
  bad_sum[127] = static_cast<char>(bad_sum[127] + 1);
  std::string bad_header = edid("AUO", 0x1234, "Other", 30, 20);
  bad_header[0] = 1;
  sysfs_.connector("card0-eDP-1", "connected", bad_sum);
  sysfs_.connector("card0-DSI-1", "connected", bad_header);
  sysfs_.connector("card1-Virtual-1", "connected", "");
  // 127 bytes, one short of a base block, so the block has no checksum byte. The sizes of 0 play
  // no part in the result.
  sysfs_.connector("card1-DVI-D-1", "connected", edid("GSM", 0x5B09, "LG", 0, 0).substr(0, 127));
  const std::string none = R"({"display_key":"","manufacturer":"","model":"","product_code":"","width_cm":0,)"
                           R"("height_cm":0,"connection_code":)";
    // By card number, then name.
  EXPECT_EQ(collected("monitors"), "[" + none + "2147483648}," + none + "11}," + none + "4}," + none + "-1}]");
}

TEST_F(GpuDisplay, NamesFallBackToTheIdsAndVersionsToTheKernel) {
  // card10 after card2: cards go by number.
  sysfs_.pci_card(10, "0x1002", "0x73a5");
  // The list has a device 5678, but under maker 1235. A lookup that ignored the maker line would
  // name this card "Not the 1234 device"; the right answer is the bare ids.
  sysfs_.pci_card(2, "0x1234", "0x5678");
  // A virtual driver's card: an adapter in software, no gpu.
  sysfs_.put("sys/class/drm/card1/device/uevent", "DRIVER=vkms\nOF_NAME=vkms\n");
  // `pci_card` was called without a version, so there is no driver/module/version file, and the
  // kernel release stands in for it.
  EXPECT_EQ(collected("gpus"),
            R"([{"name":"1234:5678","video_processor":"","driver_version":"6.1.0-test","driver_date":""},)"
            R"({"name":"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6950 XT]",)"
            R"("video_processor":"Navi 21 [Radeon RX 6950 XT]","driver_version":"6.1.0-test","driver_date":""}])");
  // The adapters do include card1: it takes its description from the uevent's DRIVER, has ids of
  // 0, and carries flag 2 where the PCI cards have 0. In decimal, 0x1234 is 4660 and 0x73a5 is
  // 29605.
  EXPECT_EQ(collected("dxgi_adapters"),
            R"([{"description":"vkms","vendor_id":0,"device_id":0,"dedicated_video_memory":0,)"
            R"("shared_system_memory":0,"flags":2},)"
            R"({"description":"1234:5678","vendor_id":4660,"device_id":22136,"dedicated_video_memory":0,)"
            R"("shared_system_memory":0,"flags":0},)"
            R"({"description":"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6950 XT]",)"
            R"("vendor_id":4098,"device_id":29605,"dedicated_video_memory":0,"shared_system_memory":0,"flags":0}])");
  // Without the list every name is the ids.
  std::filesystem::remove(sysfs_.root() / "usr/share/misc/pci.ids");
  EXPECT_EQ(collected("gpus").find("Navi"), std::string::npos);
  // An error text from `collected` would not contain "Navi" either. Finding the ids as a name
  // shows that the collection itself still worked without the list.
  EXPECT_NE(collected("gpus").find(R"("name":"1002:73a5")"), std::string::npos);
}

TEST_F(GpuDisplay, AnAdapterDescriptionHoldsAt128UnitsTrimmed) {
  // 100 X, a space and 26 Y make 127 units, and the space after them is the 128th. The cut thus
  // falls right behind a space, which the trimming must then remove.
  const std::string maker(100, 'X'), model = std::string(26, 'Y') + " " + std::string(10, 'Z');
  sysfs_.put("usr/share/misc/pci.ids", "abcd  " + maker + "\n\t0001  " + model + "\n");
  sysfs_.pci_card(0, "0xabcd", "0x0001");
  auto value = collect();
  ASSERT_TRUE(value) << value.error();
  // The limit applies to the adapter's description alone: the gpu's name keeps all 138 characters.
  EXPECT_EQ((*value)["gpus"][0]["name"], maker + " " + model);
  EXPECT_EQ((*value)["dxgi_adapters"][0]["description"], maker + " " + std::string(26, 'Y'));
}

TEST_F(GpuDisplay, NoDrmClassFolderAnswersEmptyListsAndOneWarning) {
  std::filesystem::remove_all(sysfs_.root() / "sys");
  test_support::TempDir logs("gpu-log");
  base::log::Options options;
  options.folder = logs.path();
  options.to_stdout = false;
  // The log goes to a folder of this test's own, so the search below sees nothing but what this
  // one collection wrote.
  ASSERT_TRUE(base::log::init(options));
  auto value = collect();
  // Logging ends before the assertions, so a failed one cannot leave it running for later tests,
  // and the file is read after the shutdown.
  base::log::shutdown();
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->dump(),
            R"({"gpus":[],"monitors":[],"providers":{"root\\cimv2:Win32_VideoController":"unavailable",)"
            R"("root\\wmi:WmiMonitorBasicDisplayParams":"unavailable",)"
            R"("root\\wmi:WmiMonitorConnectionParams":"unavailable","root\\wmi:WmiMonitorID":"unavailable"},)"
            R"("dxgi_adapters":[],"display_configurations":[]})");
  const std::string log = test_support::read_text(logs.path() / "plovarix-desktop.log");
  const std::string warning = "DXGI adapter enumeration is unavailable: ";
  const auto at = log.find(warning);
  ASSERT_NE(at, std::string::npos) << log;
  // Searching again from one past the first hit proves that the warning is written once per
  // collection and not repeated.
  EXPECT_EQ(log.find(warning, at + 1), std::string::npos) << log;
  EXPECT_NE(log.find("sys/class/drm"), std::string::npos) << log;
}

TEST_F(GpuDisplay, TheRunnersFailuresAndPayloadsThatAreNoObject) {
  // `TestHost` answers with a fixed outcome and records the request, so the sysfs tree has no say
  // in these errors. The payload here is valid JSON but an array, which has no place for the
  // adapters to be added.
  auto array_host = system_test::TestHost(sc::ScriptOutcome::output("[1,2]"));
  auto answer = gd::collect_gpu_display_info(home_.env(), array_host, sysfs_.root());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "GPU and display inspection returned an invalid payload");
  ASSERT_EQ(array_host.requests.size(), 1u);
  EXPECT_EQ(array_host.requests[0].id, "gpu_display");

  auto unstartable = system_test::TestHost::unstartable("no such program");
  answer = gd::collect_gpu_display_info(home_.env(), unstartable, sysfs_.root());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Cannot start GPU and display inspection: no such program");

  auto failing = system_test::TestHost(sc::ScriptOutcome::failed("sysfs went away"));
  answer = gd::collect_gpu_display_info(home_.env(), failing, sysfs_.root());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "GPU and display inspection failed: exit=1; error=sysfs went away");
}

TEST(WideBuffer, TextUpToTheFirstNulTrimmedWithInvalidUnitsReplaced) {
  struct Case {
    std::u16string buffer;
    std::string text;
  };
  // Buffers with an inner NUL need an explicit length, 14 for "GPU", the NUL and ten stale
  // characters, since a plain literal would end at the NUL. Lone surrogates become U+FFFD (EF BF
  // BD), while a proper pair becomes one four-byte character. The literals are split where a
  // following "c" would be read as part of the hex escape.
  const Case cases[] = {
      {u"  Radeon RX  ", "Radeon RX"},
      {std::u16string(u"GPU\0stale text", 14), "GPU"},
      {std::u16string(u"\0abc", 4), ""},
      {u"ab\xD800" u"cd", "ab\xEF\xBF\xBD" "cd"},
      {u"\xDC00" u" x", "\xEF\xBF\xBD x"},
      {u"\u00E9cran \U0001F5A5", "\xC3\xA9" "cran \xF0\x9F\x96\xA5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gd::wide_buffer_to_string(c.buffer), c.text);
  }
}

}  // namespace
