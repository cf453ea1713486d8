// The network and device view: adapters from a NetworkManager stand-in on a
// private system bus and from sysfs trees made by the test, the device lists
// grouped, and this machine's interfaces against `ip -o link`.
#include "native_runtime/system/hardware/network_devices.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "native_runtime/system/hardware/collectors.h"
#include "native_runtime/system/hardware/machine_tree.h"
#include "native_runtime/system/hardware/views.h"
#include "os/process.h"
#include "support/bus_stand_ins.h"

namespace {

namespace hw = native_runtime::system::hardware;
namespace sc = native_runtime::system::scripts;
namespace fs = std::filesystem;
using hardware_test::MachineTree;
using Json = sc::HardwareJson;

// The service name passed to every bus call in the adapter test. The mock registers under the same
// name, so the collector finds it where it would look for the real daemon.
constexpr char kManager[] = "org.freedesktop.NetworkManager";
constexpr char kMock[] = "org.freedesktop.DBus.Mock";

// Gives each test its own home and its own machine tree. The bus address starts out unusable, so
// adapters come from sysfs unless a test puts a live address in place before calling run().
class NetworkDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    sources_.root = tree_.root();
    // Nothing creates "no-bus" under the home, so the connection fails. Without this override the
    // view could reach the host's own system bus, and the exact texts below would depend on the
    // machine.
    home_.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home_.root() / "no-bus").string());
  }
  // Uses EXPECT because a fatal ASSERT needs a function returning void. A failed view is reported
  // with its error and an empty Json is returned, so the caller still runs on and fails its own
  // checks.
  Json run() {
    auto value = hardware_test::inspect_view(home_.env(), sources_, hw::kNetworkDevicesView);
    EXPECT_TRUE(value) << value.error();
    return value ? *value : Json();
  }

  test_support::TempHome home_{"hardware-network"};
  MachineTree tree_;
  hw::HardwareSources sources_;
};

TEST_F(NetworkDevices, AdaptersFromNetworkManager) {
  // The bus is declared before the mock service, so at the end of the test the service is
  // destroyed first, while its bus still exists.
  auto bus = test_support::PrivateBus::start().value();
  auto nm = test_support::MockService::from_template(*bus, "networkmanager", kManager).value();
  const std::string root = "/org/freedesktop/NetworkManager";
  // The last argument is the device state: "100" comes back as "Up" for eth0, and "30" below as
  // "Disconnected" for wlan0.
  ASSERT_NE(bus->call(kManager, root, std::string(kMock) + ".AddEthernetDevice", {"mock_Ethernet1", "eth0", "100"}),
            "failed");
  // The value is written as typed variant text, so the speed arrives as a 32-bit unsigned number.
  // 1000 becomes "1 Gbps", while wlan0, which is given no speed here, keeps an empty link_speed.
  ASSERT_NE(bus->call(kManager, root + "/Devices/mock_Ethernet1", "org.freedesktop.DBus.Properties.Set",
                      {"org.freedesktop.NetworkManager.Device.Wired", "Speed", "<uint32 1000>"}),
            "failed");
  ASSERT_NE(bus->call(kManager, root, std::string(kMock) + ".AddWiFiDevice", {"mock_WiFi1", "wlan0", "30"}), "failed");
  ASSERT_NE(bus->call(kManager, root, std::string(kMock) + ".AddEthernetDevice", {"mock_Ethernet2", "eth1", "100"}),
            "failed");
  // eth1 is in the same state as eth0 but is marked as not real, and the expected list leaves it
  // out: three devices are added and two come back.
  ASSERT_NE(bus->call(kManager, root + "/Devices/mock_Ethernet2", std::string(kMock) + ".AddProperty",
                      {"org.freedesktop.NetworkManager.Device", "Real", "<false>"}),
            "failed");
  // Replaces the dead address from SetUp. It has to happen before run(), which hands the
  // environment to the collectors.
  home_.set("DBUS_SYSTEM_BUS_ADDRESS", bus->address());
  const Json value = run();
  // Comparing the dumped text fixes the order of the adapters and of their members as well as the
  // values.
  EXPECT_EQ(value["network_adapters"].dump(),
            R"([{"name":"eth0","description":"dbusmock","status":"Up","link_speed":"1 Gbps","physical":false},)"
            R"({"name":"wlan0","description":"dbusmock","status":"Disconnected","link_speed":"","physical":false}])");
  EXPECT_EQ(value["providers"]["root\\StandardCimv2:MSFT_NetAdapter"], "networkmanager");
}

TEST_F(NetworkDevices, AdaptersFromSysfsWithoutNetworkManager) {
  // The pci.ids layout: a vendor line, then its devices indented by a tab. The expected
  // description is the device name alone, without the vendor's.
  tree_.put("usr/share/misc/pci.ids", "10ec  Realtek Semiconductor Co., Ltd.\n\t8125  RTL8125 2.5GbE Controller\n");
  tree_.put("sys/class/net/enp3s0/operstate", "up\n");
  tree_.put("sys/class/net/enp3s0/speed", "2500\n");
  // sysfs writes the ids with a "0x" prefix and pci.ids has none, so the lookup has to match
  // "0x10ec" with "10ec".
  tree_.put("sys/class/net/enp3s0/device/vendor", "0x10ec\n");
  tree_.put("sys/class/net/enp3s0/device/device", "0x8125\n");
  // Loopback has a state file like the others but must not appear in the result.
  tree_.put("sys/class/net/lo/operstate", "unknown\n");
  tree_.put("sys/class/net/usb0/operstate", "down\n");
  // The kernel gives -1 when the speed is not known; the expected link_speed is empty, not a
  // negative figure.
  tree_.put("sys/class/net/usb0/speed", "-1\n");
  // A USB adapter: its interface's parent is the device with the product name.
  tree_.put("sys/devices/usb1/1-2/1-2:1.0/uevent", "DRIVER=cdc_ether\n");
  tree_.put("sys/devices/usb1/1-2/product", "Pixel 7\n");
  // The link leads to the interface folder 1-2:1.0, and the product file is one level above the
  // link's target, not above the link itself. The usb0 folder must already exist here; writing its
  // operstate made it.
  fs::create_directory_symlink(tree_.root() / "sys/devices/usb1/1-2/1-2:1.0", tree_.root() / "sys/class/net/usb0/device");
  // Hardware neither list names: its driver.
  tree_.put("sys/class/net/wwan0/operstate", "down\n");
  tree_.put("sys/class/net/wwan0/device/uevent", "DEVTYPE=usb_interface\nDRIVER=qmi_wwan\n");
  // A bridge has no device entry, so it is listed with physical false and no description.
  tree_.put("sys/class/net/virbr0/operstate", "up\n");
  // The adapters come back sorted by name: virbr0 was written after wwan0 but stands before it.
  EXPECT_EQ(run()["network_adapters"].dump(),
            R"([{"name":"enp3s0","description":"RTL8125 2.5GbE Controller","status":"Up","link_speed":"2.5 Gbps",)"
            R"("physical":true},)"
            R"({"name":"usb0","description":"Pixel 7","status":"Disconnected","link_speed":"","physical":true},)"
            R"({"name":"virbr0","description":"","status":"Up","link_speed":"","physical":false},)"
            R"({"name":"wwan0","description":"qmi_wwan","status":"Disconnected","link_speed":"","physical":true}])");
}

TEST_F(NetworkDevices, DeviceListsGroupedAndFiltered) {
  // Twelve identical hubs must fold into one entry with count 12. Each also gets an interface
  // folder such as "1-3:1.0", which has no product and must not be counted.
  for (int i = 1; i <= 12; ++i) {
    const std::string at = "sys/bus/usb/devices/1-" + std::to_string(i) + "/";
    tree_.put(at + "product", "USB2.0 Hub\n");
    tree_.put(at + "manufacturer", "Genesys Logic\n");
    tree_.put("sys/bus/usb/devices/1-" + std::to_string(i) + ":1.0/bInterfaceClass", "09\n");
  }
  tree_.folder("sys/bus/usb/devices/1-13");  // a device without a product
  // This device and the next exist only under sys/devices, not in sys/bus/usb/devices, so they are
  // reachable through the Bluetooth links alone and leave the USB list unchanged. This one's name
  // marks it as a service entry, and the Bluetooth list drops it.
  tree_.put("sys/devices/usb1/1-14/product", "Headset Audio Service\n");
  tree_.put("sys/devices/usb1/1-15/product", "Wireless Bluetooth Adapter\n");
  tree_.put("sys/devices/usb1/1-15/manufacturer", "Intel Corp.\n");
  tree_.folder("sys/devices/usb1/1-14/1-14:1.0");
  tree_.folder("sys/devices/usb1/1-15/1-15:1.0");
  tree_.folder("sys/class/bluetooth");
  // The hci folders must exist before the device links can be made inside them.
  fs::create_directories(tree_.root() / "sys/class/bluetooth/hci0");
  fs::create_directories(tree_.root() / "sys/class/bluetooth/hci1");
  fs::create_directory_symlink(tree_.root() / "sys/devices/usb1/1-14/1-14:1.0", tree_.root() / "sys/class/bluetooth/hci0/device");
  fs::create_directory_symlink(tree_.root() / "sys/devices/usb1/1-15/1-15:1.0", tree_.root() / "sys/class/bluetooth/hci1/device");
  // Each card takes two lines. The name expected is the card's own, without the driver before the
  // dash or the address and interrupt of the second line.
  tree_.put("proc/asound/cards",
            " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n                      HDA Intel PCH at 0xf7f10000 irq 32\n"
            " 1 [NVidia         ]: HDA-Intel - HDA NVidia\n                      HDA NVidia at 0xf7080000 irq 17\n");
  // Two video nodes with the same name are expected as one camera with count 2.
  tree_.put("sys/class/video4linux/video0/name", "Integrated Camera: Integrated C\n");
  tree_.put("sys/class/video4linux/video1/name", "Integrated Camera: Integrated C\n");
  const Json value = run();
  EXPECT_EQ(value["usb_devices"].dump(),
            R"([{"name":"USB2.0 Hub","manufacturer":"Genesys Logic","status":"OK","count":12}])");
  EXPECT_EQ(value["bluetooth_devices"].dump(),
            R"([{"name":"Wireless Bluetooth Adapter","manufacturer":"Intel Corp.","status":"OK","count":1}])");
  EXPECT_EQ(value["audio_devices"].dump(), R"([{"name":"HDA Intel PCH","manufacturer":"","status":"OK","count":1},)"
                                           R"({"name":"HDA NVidia","manufacturer":"","status":"OK","count":1}])");
  EXPECT_EQ(value["cameras"].dump(),
            R"([{"name":"Integrated Camera: Integrated C","manufacturer":"","status":"OK","count":2}])");
}

TEST(NetworkTexts, LinkSpeedsAndBluetoothStackEntries) {
  EXPECT_EQ(hw::link_speed_text(1000), "1 Gbps");
  // A fraction is shown only when there is one: 2500 gives "2.5", 1000 gives plain "1".
  EXPECT_EQ(hw::link_speed_text(2500), "2.5 Gbps");
  EXPECT_EQ(hw::link_speed_text(100), "100 Mbps");
  EXPECT_EQ(hw::link_speed_text(0), "");
  EXPECT_TRUE(hw::is_bluetooth_stack_entry("Microsoft Bluetooth Enumerator"));
  EXPECT_TRUE(hw::is_bluetooth_stack_entry("RFCOMM Protocol TDI"));
  EXPECT_TRUE(hw::is_bluetooth_stack_entry("蓝牙设备(RFCOMM 协议 TDI)"));
  EXPECT_TRUE(hw::is_bluetooth_stack_entry("音频服务"));
  // A real adapter with Bluetooth in its name has to pass, so that word alone can't mark a stack
  // entry.
  EXPECT_FALSE(hw::is_bluetooth_stack_entry("Intel(R) Wireless Bluetooth(R)"));
}

TEST(ThisMachineNetwork, EveryInterfaceButLoopback) {
  test_support::TempHome home("hardware-network");
  auto value = hardware_test::inspect_view(home.env(), {}, hw::kNetworkDevicesView);
  ASSERT_TRUE(value) << value.error();
  std::set<std::string> adapters;
  // A set makes the comparison independent of the order in which either side lists the interfaces.
  for (const auto& a : (*value)["network_adapters"]) adapters.insert(a["name"].get<std::string>());
  os::SpawnOptions options;
  options.program = "ip";
  options.args = {"-o", "link"};
  options.stdout_mode = os::Stdio::Pipe;
  auto out = os::run_with_deadline(std::move(options), std::chrono::seconds(30));
  // Each part guards the next: the status is read only if the run gave a result and the process
  // ended with one.
  ASSERT_TRUE(out && out->status && out->status->success());
  std::istringstream in(out->stdout_bytes);
  for (std::string line; std::getline(in, line);) {
    // "4: eth0@if5: <...>": the name up to "@" or ":".
    const auto start = line.find(": ") + 2;
    // For "4: eth0@if5: <...>" the start is 3 and the next "@" is at 7, so four characters are
    // taken: "eth0".
    const std::string name = line.substr(start, line.find_first_of("@:", start) - start);
    if (name != "lo") {
      // Checks one direction only: each name from ip must be among the adapters, but an adapter
      // that ip does not list would not fail here.
      EXPECT_TRUE(adapters.contains(name)) << name;
    }
  }
  EXPECT_FALSE(adapters.contains("lo"));
  // What these lists hold depends on the machine, so only their type is checked; an empty list
  // passes.
  for (const char* list : {"bluetooth_devices", "audio_devices", "usb_devices", "cameras"})
    EXPECT_TRUE((*value)[list].is_array()) << list;
}

}  // namespace
