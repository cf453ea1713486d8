// The hardware collectors through the hardware runner: golden answers on
// machine trees made by the test (members, their order and "providers"),
// the same views on this machine, the envelope's failures, the time limit,
// and a worker that fails.
#include "native_runtime/system/hardware/collectors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/runtime.h"
#include "native_runtime/system/hardware/machine_tree.h"
#include "native_runtime/system/hardware/time_limit.h"
#include "native_runtime/system/hardware/views.h"
#include "support/manual_clock.h"

namespace {

namespace hw = native_runtime::system::hardware;
namespace sc = native_runtime::system::scripts;
using hardware_test::MachineTree;
using Json = sc::HardwareJson;

// The list holds lines a careless parser would trip over: a subsystem line with two tabs, and a
// class section whose entries look like devices. NVIDIA has no devices here, so one of its cards
// gets a manufacturer but an empty name.
constexpr char kPciIds[] =
    "# a few lines of the list\n"
    "8086  Intel Corporation\n"
    "\t46a6  Alder Lake-P GT1 [UHD Graphics]\n"
    "\t7ae0  Alder Lake-S PCH USB 3.2 Gen 2x2 XHCI Controller\n"
    "\t7a84  Z690 Chipset LPC/eSPI Controller\n"
    "\t\t1043 8882  ROG STRIX Z690-A\n"
    "10de  NVIDIA Corporation\n"
    "C 0c  Serial bus controller\n"
    "\t03  USB controller\n";

// 2 packages x 4 cores x 2 threads.
std::string cpuinfo_text() {
  std::string out;
  for (int p = 0; p < 16; ++p) {
    out += "processor\t: " + std::to_string(p) + "\nvendor_id\t: GenuineIntel\n";
    // The fractional clock checks the rounding: 2995.512 is answered as 2996 MHz.
    out += "model name\t: Test CPU @ 3.00GHz\ncpu MHz\t\t: 2995.512\n";
    // Core ids start again in each package: CPU 13 is package 1, core 2, and CPU 5 is package 0,
    // core 2. Cores must be counted by the pair of both ids, which gives 8; the core id alone
    // would give 4.
    out += "physical id\t: " + std::to_string(p / 8) + "\ncore id\t\t: " + std::to_string((p % 8) / 2) + "\n";
    // "vmx" and "ept" are what the views' virtualization answers rest on: firmware enabled,
    // monitor extensions and second-level address translation. "lm" marks a 64-bit CPU. The blank
    // line ends the record.
    out += "flags\t\t: fpu lm vmx ept\n\n";
  }
  return out;
}

// The figures are in units of 1024 bytes and the views answer bytes: 16303456 kB becomes
// 16694738944, and 8123456 kB becomes 8318418944.
constexpr char kMeminfo[] =
    "MemTotal:       16303456 kB\nMemFree:         1000000 kB\nMemAvailable:    8123456 kB\n"
    "CommitLimit:    12345678 kB\nCommitted_AS:    2345678 kB\n";

// The views are run against a machine tree that starts out empty. A test fills it, with `laptop()`
// or file by file, and may run a view again after a change, since each run reads the tree anew.
// `sources_` is what points the collectors at the tree, so a test that replaces part of it must do
// so before the run.
class Collectors : public ::testing::Test {
 protected:
  void SetUp() override {
    // No system bus: UPower does not answer.
    home_.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home_.root() / "no-bus").string());
    sources_.root = tree_.root();
    // CPU usage comes from two readings of the counters with a pause between them. The tests don't
    // need real time to pass, so the pause is dropped.
    sources_.sample_gap = std::chrono::milliseconds(0);
  }

  // A laptop with one graphics card and an NVMe disk beside devices the
  // disk list leaves out.
  void laptop() {
    // The trailing spaces must be gone in the answer, which says "ACME".
    tree_.dmi("sys_vendor", "ACME  ");
    tree_.dmi("product_name", "Book 14");
    // This one value shows up twice: as the device type "laptop" in the overview, and unchanged in
    // the list of chassis types in the mainboard view.
    tree_.dmi("chassis_type", "10");
    tree_.dmi("board_vendor", "ACME");
    tree_.dmi("board_name", "B14-MB");
    tree_.dmi("board_version", "1.0");
    tree_.dmi("bios_vendor", "ACME BIOS");
    tree_.dmi("bios_version", "1.07");
    tree_.dmi("bios_date", "06/01/2021");
    // The caption must come from PRETTY_NAME and not from NAME, which is there to tell the two
    // apart. VERSION_ID gives the version.
    tree_.put("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    tree_.put("proc/sys/kernel/osrelease", "6.1.0-test\n");
    tree_.put("proc/sys/kernel/arch", "x86_64\n");
    // `btime` is in seconds and `boot_at` in milliseconds, hence 1700000000000. The counters in
    // this file never move, so the tests of CPU usage supply their own readings.
    tree_.put("proc/stat", "cpu  100 0 100 200 0 0 0 0 0 0\nbtime 1700000000\n");
    tree_.put("proc/cpuinfo", cpuinfo_text());
    tree_.put("proc/meminfo", kMeminfo);
    // The sole mount is proc, which has no block device behind it, so the list of volumes stays
    // empty.
    tree_.put("proc/self/mountinfo", "21 27 0:20 / /proc rw,relatime - proc proc rw\n");
    tree_.put("usr/share/misc/pci.ids", kPciIds);
    tree_.put("sys/class/drm/card0/device/uevent", "DRIVER=i915\nPCI_SLOT_NAME=0000:00:02.0\n");
    tree_.put("sys/class/drm/card0/device/vendor", "0x8086\n");
    tree_.put("sys/class/drm/card0/device/device", "0x46a6\n");
    // sysfs counts sectors of 512 bytes whatever the disk's own block size is: 1953525168 x 512 =
    // 1000204886016 bytes.
    tree_.put("sys/block/nvme0n1/size", "1953525168\n");
    tree_.put("sys/block/nvme0n1/device/model", "Samsung SSD 980 PRO 1TB  \n");
    for (const char* other : {"loop0", "zram0", "sr0"}) tree_.put(std::string("sys/block/") + other + "/size", "8\n");
    // A mains adapter is a power supply but no battery. The folder exists, so the battery's
    // provider is "sysfs" while its status is still "not_detected".
    tree_.folder("sys/class/power_supply/AC");
    tree_.put("sys/class/power_supply/AC/type", "Mains\n");
  }

  base::Result<Json> run(const hw::HardwareView& view) {
    return hardware_test::inspect_view(home_.env(), sources_, view);
  }
  // Uses EXPECT because the ASSERT macros return without a value and so can't stand in a function
  // that returns one. After a failure the test goes on with a null value.
  Json run_ok(const hw::HardwareView& view) {
    auto value = run(view);
    EXPECT_TRUE(value) << value.error();
    return value ? *value : Json();
  }

  test_support::TempHome home_{"hardware"};
  MachineTree tree_;
  hw::HardwareSources sources_;
};

TEST_F(Collectors, OverviewOfALaptop) {
  laptop();
  Json value = run_ok(hw::kOverviewView);
  // The tree's own birth time, where the file system keeps one.
  ASSERT_TRUE(value["system"]["install_at"].is_null() || value["system"]["install_at"].is_number_integer());
  // The birth time differs from run to run, so once its type is checked it is set to null and the
  // rest can be compared as one exact text.
  value["system"]["install_at"] = nullptr;
  // The comparison covers the order of the members as well as their values. The BIOS date
  // 06/01/2021 is read month first, as midnight UTC on 1 June: 1622505600000 ms.
  EXPECT_EQ(value.dump(),
            R"({"device":{"manufacturer":"ACME","model":"Book 14","device_type":"laptop"},)"
            R"j("system":{"caption":"Debian GNU/Linux 12 (bookworm)","version":"12","build":"6.1.0-test",)j"
            R"("architecture":"64-bit","install_at":null,"boot_at":1700000000000},)"
            R"("core":{"cpu_name":"Test CPU @ 3.00GHz","cpu_cores":8,"cpu_threads":16,)"
            R"("memory_total_bytes":16694738944,"memory_available_bytes":8318418944,)"
            R"("gpus":[{"name":"Intel Corporation Alder Lake-P GT1 [UHD Graphics]","driver_version":"6.1.0-test"}],)"
            R"("disks":[{"model":"Samsung SSD 980 PRO 1TB","size_bytes":1000204886016}],"volumes":[]},)"
            R"("firmware":{"mainboard":"ACME B14-MB","bios_version":"1.07","bios_release_at":1622505600000,)"
            R"("boot_mode":"legacy_or_unavailable","secure_boot":"unavailable","tpm_present":false,)"
            R"("tpm_ready":false,"virtualization_enabled":true},)"
            R"("battery":{"status":"not_detected"},)"
            R"("providers":{"root\\cimv2:Win32_BIOS":"sysfs","root\\cimv2:Win32_BaseBoard":"sysfs",)"
            R"("root\\cimv2:Win32_Battery":"sysfs","root\\cimv2:Win32_ComputerSystem":"sysfs",)"
            R"("root\\cimv2:Win32_DiskDrive":"sysfs","root\\cimv2:Win32_LogicalDisk":"procfs",)"
            R"("root\\cimv2:Win32_OperatingSystem":"os-release","root\\cimv2:Win32_Processor":"procfs",)"
            R"("root\\cimv2:Win32_VideoController":"sysfs"}})");
}

TEST_F(Collectors, AnEmptyMachineAnswersEveryDefault) {
  // Nothing has been put into the tree, and the view must still succeed: missing files give empty
  // texts, zeros, empty lists and nulls, not an error.
  const Json value = run_ok(hw::kOverviewView);
  EXPECT_EQ(value["device"].dump(), R"({"manufacturer":"","model":"","device_type":"other"})");
  EXPECT_EQ(value["core"].dump(),
            R"({"cpu_name":"","cpu_cores":0,"cpu_threads":0,"memory_total_bytes":0,"memory_available_bytes":0,)"
            R"("gpus":[],"disks":[],"volumes":[]})");
  EXPECT_EQ(value["firmware"]["bios_release_at"], nullptr);
  EXPECT_EQ(value["system"]["boot_at"], nullptr);
  EXPECT_EQ(value["battery"]["status"], "not_detected");
  // "unavailable" is how a reader can tell a default from a real value, so here it must stand for
  // each source listed.
  for (const auto& [key, source] : value["providers"].items()) EXPECT_EQ(source, "unavailable") << key;
}

TEST_F(Collectors, FirmwareBootModeAndSecureBoot) {
  const std::string variable = "sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  // Runs the view again on each call, so every check sees the tree as the lines before it left it.
  auto firmware = [&] {
    const Json value = run_ok(hw::kOverviewView);
    return value["firmware"]["boot_mode"].get<std::string>() + "/" + value["firmware"]["secure_boot"].get<std::string>();
  };
  EXPECT_EQ(firmware(), "legacy_or_unavailable/unavailable");
  // The folder alone is enough for "uefi". Without the variable in it, the Secure Boot state stays
  // "unavailable", which is not the same as "disabled".
  tree_.folder("sys/firmware/efi/efivars");
  EXPECT_EQ(firmware(), "uefi/unavailable");
  // An efivars file starts with four bytes of attributes, and the value follows as the fifth. The
  // length is given because the text holds NULs, at which a plain literal would end.
  tree_.put(variable, std::string("\x06\0\0\0\x01", 5));
  EXPECT_EQ(firmware(), "uefi/enabled");
  tree_.put(variable, std::string("\x06\0\0\0\0", 5));
  EXPECT_EQ(firmware(), "uefi/disabled");
}

TEST_F(Collectors, BiosDatesThatAreNoDay) {
  // Neither the 13th month nor the 45th day exists. Both views must answer null, not a date rolled
  // over into the next year.
  tree_.dmi("bios_date", "13/45/2020");
  EXPECT_EQ(run_ok(hw::kOverviewView)["firmware"]["bios_release_at"], nullptr);
  EXPECT_EQ(run_ok(hw::kMainboardFirmwareView)["firmware"]["release_at"], nullptr);
}

TEST_F(Collectors, TpmVersionsAndReadiness) {
  // For a version 2 TPM its presence is enough to count as ready. The manufacturer stays empty, as
  // there is no `caps` file to read it from.
  tree_.put("sys/class/tpm/tpm0/tpm_version_major", "2\n");
  Json security = run_ok(hw::kMainboardFirmwareView)["security"];
  EXPECT_EQ(security.dump(), R"({"secure_boot":"unavailable","tpm_present":true,"tpm_ready":true,)"
                             R"("tpm_manufacturer":"","virtualization_enabled":false})");
  tree_.put("sys/class/tpm/tpm0/tpm_version_major", "1\n");
  // The manufacturer is four ASCII bytes in hex: 0x49 "I", 0x46 "F", 0x58 "X" and a NUL that is
  // dropped, which gives "IFX".
  tree_.put("sys/class/tpm/tpm0/device/caps", "Manufacturer: 0x49465800\nTCG version: 1.2\n");
  for (const char* f : {"enabled", "active"}) tree_.put(std::string("sys/class/tpm/tpm0/device/") + f, "1\n");
  // A version 1 TPM is ready when it is enabled, active and owned. The first two are already set,
  // so this file alone decides between the two answers below.
  tree_.put("sys/class/tpm/tpm0/device/owned", "0\n");
  security = run_ok(hw::kMainboardFirmwareView)["security"];
  EXPECT_EQ(security["tpm_ready"], false);
  EXPECT_EQ(security["tpm_manufacturer"], "IFX");
  tree_.put("sys/class/tpm/tpm0/device/owned", "1\n");
  EXPECT_EQ(run_ok(hw::kMainboardFirmwareView)["security"]["tpm_ready"], true);
}

// Eight L2 instances of 1280K, each shared by two CPUs, and one L3 for the
// whole package; a second package's caches are not counted.
void caches(MachineTree& tree) {
  for (int cpu = 0; cpu < 18; ++cpu) {
    const std::string at = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/";
    const int package = cpu < 16 ? 0 : 1;
    tree.put(at + "topology/physical_package_id", std::to_string(package) + "\n");
    // Integer division pairs the CPUs: 4 and 5 both give "4-5". The same list under both is what
    // shows that they share one cache.
    const std::string pair = std::to_string(cpu / 2 * 2) + "-" + std::to_string(cpu / 2 * 2 + 1);
    tree.put(at + "cache/index0/level", "1\n");
    tree.put(at + "cache/index0/size", "48K\n");
    tree.put(at + "cache/index0/shared_cpu_list", pair + "\n");
    tree.put(at + "cache/index2/level", "2\n");
    // Each L2 is listed under both of its CPUs. Counted once per shared list, package 0 has 8 x
    // 1280 = 10240 KB; summed per CPU it would be 20480. The other size on the second package
    // would show in the total if it were counted.
    tree.put(at + "cache/index2/size", package == 0 ? "1280K\n" : "2048K\n");
    tree.put(at + "cache/index2/shared_cpu_list", pair + "\n");
    tree.put(at + "cache/index3/level", "3\n");
    tree.put(at + "cache/index3/size", package == 0 ? "30720K\n" : "1024K\n");
    // All sixteen CPUs of package 0 name the same L3, so its 30720 KB must enter the sum once.
    tree.put(at + "cache/index3/shared_cpu_list", package == 0 ? "0-15\n" : "16-17\n");
  }
  tree.put("sys/devices/system/cpu/online", "0-17\n");
  // cpufreq gives kHz, so this is 4700 MHz. It takes precedence over the "cpu MHz" line, which
  // remains the current clock.
  tree.put("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4700000\n");
}

TEST_F(Collectors, CpuAndMemoryWithTheSmbiosTable) {
  laptop();
  caches(tree_);
  // The socket, the slots, the error correction code and the memory modules in the expected text
  // come from this table; the rest of the tree has no source for them.
  tree_.put("sys/firmware/dmi/tables/DMI", hardware_test::sample_smbios_table());
  // Usage is the share of the time between the readings that was not idle. The sum goes from 400
  // to 800 and idle, the fourth figure, from 200 to 300, so 300 of 400 were busy: 75 percent.
  std::vector<std::string> stats = {"cpu  100 0 100 200 0 0 0 0 0 0\n", "cpu  250 0 250 300 0 0 0 0 0 0\n"};
  std::size_t served = 0;
  sources_.proc_stat = [&] { return stats[served++ % 2]; };
  EXPECT_EQ(run_ok(hw::kCpuMemoryView).dump(),
            R"({"cpu":{"name":"Test CPU @ 3.00GHz","manufacturer":"GenuineIntel","socket":"LGA1700",)"
            R"("address_width":64,"cores":8,"threads":16,"max_clock_mhz":4700,"current_clock_mhz":2996,)"
            R"("l2_cache_kb":10240,"l3_cache_kb":30720,"virtualization_firmware_enabled":true,)"
            R"("vm_monitor_extensions":true,"slat_extensions":true},)"
            R"("memory":{"total_bytes":16694738944,"available_bytes":8318418944,"slots_reported":4,)"
            R"("error_correction_code":3,"modules":[)"
            R"({"slot":"DIMM A1","bank":"BANK 0","manufacturer":"Kingston","part_number":"KF3200C16D4/16GX",)"
            R"("capacity_bytes":17179869184,"speed_mhz":3200,"configured_clock_mhz":2933,"smbios_memory_type":26},)"
            R"({"slot":"DIMM B1","bank":"BANK 0","manufacturer":"Kingston","part_number":"M378A4G43AB2",)"
            R"("capacity_bytes":34359738368,"speed_mhz":3200,"configured_clock_mhz":2933,"smbios_memory_type":26}]},)"
            R"("current":{"cpu_usage_percent":75,"memory_available_bytes":8318418944,)"
            R"("committed_bytes":2401974272,"commit_limit_bytes":12641974272},)"
            R"("providers":{"root\\cimv2:Win32_OperatingSystem":"procfs",)"
            R"("root\\cimv2:Win32_PerfFormattedData_PerfOS_Memory":"procfs",)"
            R"("root\\cimv2:Win32_PerfFormattedData_PerfOS_Processor":"procfs",)"
            R"("root\\cimv2:Win32_PhysicalMemory":"smbios","root\\cimv2:Win32_PhysicalMemoryArray":"smbios",)"
            R"("root\\cimv2:Win32_Processor":"procfs"}})");
  // One run of the view takes exactly two readings. A third would wrap round to the first text and
  // measure time running backwards.
  EXPECT_EQ(served, 2u);
}

TEST_F(Collectors, WithoutTheSmbiosTableTheRootOnlyFiguresFallToDefaults) {
  laptop();
  // Unlike the table, the tree's other files are readable without root, so this is the answer an
  // ordinary user gets: the view succeeds and the missing figures take their defaults.
  const Json value = run_ok(hw::kCpuMemoryView);
  EXPECT_EQ(value["cpu"]["socket"], "");
  EXPECT_EQ(value["memory"]["modules"], Json::array());
  EXPECT_EQ(value["memory"]["slots_reported"], 0);
  EXPECT_EQ(value["memory"]["error_correction_code"], 0);
  EXPECT_EQ(value["providers"]["root\\cimv2:Win32_PhysicalMemory"], "unavailable");
  EXPECT_EQ(value["cpu"]["max_clock_mhz"], 2996);  // "cpu MHz" without cpufreq
  // The SMBIOS version has its own file, the entry point, which `laptop()` does not write either.
  EXPECT_EQ(run_ok(hw::kMainboardFirmwareView)["firmware"]["smbios_major"], 0);
}

TEST_F(Collectors, LiveStatsFromTwoSamples) {
  laptop();
  std::vector<std::string> stats = {"cpu  100 0 100 200 0 0 0 0 0 0\n", "cpu  250 0 250 300 0 0 0 0 0 0\n"};
  std::size_t served = 0;
  sources_.proc_stat = [&] { return stats[served++ % 2]; };
  // The same readings and memory figures as in the full view, but the four values stand at the top
  // level, not under "current".
  EXPECT_EQ(run_ok(hw::kCpuMemoryLiveView).dump(),
            R"({"cpu_usage_percent":75,"memory_available_bytes":8318418944,"committed_bytes":2401974272,)"
            R"("commit_limit_bytes":12641974272,"providers":{"root\\cimv2:Win32_OperatingSystem":"procfs",)"
            R"("root\\cimv2:Win32_PerfFormattedData_PerfOS_Memory":"procfs",)"
            R"("root\\cimv2:Win32_PerfFormattedData_PerfOS_Processor":"procfs",)"
            R"("root\\cimv2:Win32_Processor":"procfs"}})");
}

TEST_F(Collectors, MainboardWithGroupedPciDevices) {
  laptop();
  // After the "_SM3_" anchor, bytes 7 and 8 hold the major and minor version, 3 and 5. The length
  // is explicit because the last byte is a NUL.
  tree_.put("sys/firmware/dmi/tables/smbios_entry_point", std::string("_SM3_\x10\x18\x03\x05\x00", 10));
  tree_.pci("0000:00:02.0", "0x8086", "0x46a6", "0x030000", true);
  tree_.pci("0000:00:1f.0", "0x8086", "0x7a84", "0x060100", true);
  for (int i = 0; i < 12; ++i) {
    char slot[16];
    std::snprintf(slot, sizeof slot, "0000:01:%02x.0", i);
    // Twelve identical controllers, except that the sixth gets false as its last argument. State
    // is part of what makes a group, so they come out as two entries: 11 that are "OK" and one
    // "Error" with code 28.
    tree_.pci(slot, "0x8086", "0x7ae0", "0x0c0330", i != 5);
  }
  tree_.pci("0000:02:00.0", "0x10de", "0x9999", "0x0c0330", true);  // a vendor's device pci.ids lacks
  // Groups are ordered by class and then by name, not by slot. That puts the unnamed NVIDIA
  // controller ahead of the Intel ones in "USB", although its slot comes last.
  EXPECT_EQ(run_ok(hw::kMainboardFirmwareView).dump(),
            R"({"board":{"manufacturer":"ACME","product":"B14-MB","version":"1.0","status":"OK"},)"
            R"("firmware":{"manufacturer":"ACME BIOS","bios_version":"1.07","release_at":1622505600000,)"
            R"("smbios_major":3,"smbios_minor":5,"boot_mode":"legacy_or_unavailable"},)"
            R"("security":{"secure_boot":"unavailable","tpm_present":false,"tpm_ready":false,)"
            R"("tpm_manufacturer":"","virtualization_enabled":true},)"
            R"("chassis":{"types":[10],"manufacturer":"ACME","model":"Book 14"},)"
            R"("pci_devices":[)"
            R"({"name":"Alder Lake-P GT1 [UHD Graphics]","manufacturer":"Intel Corporation","pnp_class":"Display",)"
            R"("status":"OK","problem_code":0,"count":1},)"
            R"({"name":"Z690 Chipset LPC/eSPI Controller","manufacturer":"Intel Corporation","pnp_class":"System",)"
            R"("status":"OK","problem_code":0,"count":1},)"
            R"({"name":"","manufacturer":"NVIDIA Corporation","pnp_class":"USB","status":"OK","problem_code":0,)"
            R"("count":1},)"
            R"({"name":"Alder Lake-S PCH USB 3.2 Gen 2x2 XHCI Controller","manufacturer":"Intel Corporation",)"
            R"("pnp_class":"USB","status":"OK","problem_code":0,"count":11},)"
            R"({"name":"Alder Lake-S PCH USB 3.2 Gen 2x2 XHCI Controller","manufacturer":"Intel Corporation",)"
            R"("pnp_class":"USB","status":"Error","problem_code":28,"count":1}],)"
            R"("providers":{"root\\cimv2:Win32_BIOS":"sysfs","root\\cimv2:Win32_BaseBoard":"sysfs",)"
            R"("root\\cimv2:Win32_ComputerSystem":"sysfs","root\\cimv2:Win32_PnPEntity":"sysfs",)"
            R"("root\\cimv2:Win32_Processor":"procfs","root\\cimv2:Win32_SystemEnclosure":"sysfs"}})");
}

TEST_F(Collectors, OnlyTheFirstFortyPciGroupsInClassAndNameOrder) {
  std::string ids = "1af4  Red Hat, Inc.\n";
  for (int i = 0; i < 45; ++i) {
    char line[40];
    // The two-digit number makes text order the same as number order, so the positions checked
    // below can be worked out from the numbers.
    std::snprintf(line, sizeof line, "\t%04x  Device %02d\n", 0x1000 + i, i);
    ids += line;
    char slot[16], device[8];
    // Folder order runs against name order.
    std::snprintf(slot, sizeof slot, "0000:00:%02x.0", 44 - i);
    std::snprintf(device, sizeof device, "0x%04x", 0x1000 + i);
    // Odd numbers are network functions and even ones NVMe, so neither the ids nor the folders are
    // already sorted by class.
    tree_.pci(slot, "0x1af4", device, i % 2 ? "0x020000" : "0x010802", true);
  }
  tree_.put("usr/share/misc/pci.ids", ids);
  const Json devices = run_ok(hw::kMainboardFirmwareView)["pci_devices"];
  // The 45 devices differ in name, so there are 45 groups, of which five must go.
  ASSERT_EQ(devices.size(), 40u);
  // The 22 network functions ("Net") first, then the 23 NVMe ones ("SCSIAdapter").
  EXPECT_EQ(devices[0]["name"], "Device 01");
  EXPECT_EQ(devices[21]["name"], "Device 43");
  EXPECT_EQ(devices[22]["name"], "Device 00");
  EXPECT_EQ(devices[22]["pnp_class"], "SCSIAdapter");
  // After the 22 network entries there is room for 18 NVMe ones: 00, 02 and so on up to 34.
  // Devices 36 to 44 fall off the end, which shows that the cut comes after the sorting.
  EXPECT_EQ(devices[39]["name"], "Device 34");
}

// The views on this machine, as the product reads it.
class ThisMachine : public ::testing::Test {
 protected:
  base::Result<Json> run(const hw::HardwareView& view) {
    // Default sources, so the collectors read the real machine. Its values can't be known here, so
    // these tests check types, order and bounds.
    return hardware_test::inspect_view(home_.env(), {}, view);
  }
  test_support::TempHome home_{"hardware"};
};

// Every member of `shape` is in `value` with the same JSON type, in the same order.
void expect_shape(const Json& value, const Json& shape, const std::string& where) {
  // A failed ASSERT returns from this call alone, so in a nested member the outer calls go on and
  // report their own differences too.
  ASSERT_EQ(value.type_name(), shape.type_name()) << where;
  // An empty object in the shape, such as "providers", accepts any members. Lists are checked for
  // their type but not for what they hold.
  if (!shape.is_object() || shape.empty()) return;
  std::vector<std::string> keys, expected;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  for (const auto& [key, member] : shape.items()) {
    expected.push_back(key);
    // A null in the shape stands for any type. A member missing from the value is passed over here
    // and shows up when the keys are compared.
    if (value.contains(key) && !member.is_null()) expect_shape(value[key], member, where + "." + key);
  }
  // Compared as lists, so a missing, extra or misplaced member fails alike, and the message shows
  // both orders.
  EXPECT_EQ(keys, expected) << where;
}

TEST_F(ThisMachine, EveryViewAnswersEveryMemberWithItsType) {
  // Sample values whose JSON type is all that counts. `type_name` is "number" for signed, unsigned
  // and floating values, so one zero covers them all.
  const Json text = "", number = 0, flag = false, list = Json::array(), any = nullptr;
  auto overview = run(hw::kOverviewView);
  ASSERT_TRUE(overview) << overview.error();
  expect_shape(*overview,
               Json{{"device", {{"manufacturer", text}, {"model", text}, {"device_type", text}}},
                    {"system", {{"caption", text}, {"version", text}, {"build", text}, {"architecture", text},
                                {"install_at", any}, {"boot_at", number}}},
                    {"core", {{"cpu_name", text}, {"cpu_cores", number}, {"cpu_threads", number},
                              {"memory_total_bytes", number}, {"memory_available_bytes", number}, {"gpus", list},
                              {"disks", list}, {"volumes", list}}},
                    {"firmware", {{"mainboard", text}, {"bios_version", text}, {"bios_release_at", any},
                                  {"boot_mode", text}, {"secure_boot", text}, {"tpm_present", flag},
                                  {"tpm_ready", flag}, {"virtualization_enabled", flag}}},
                    {"battery", {{"status", text}}},
                    {"providers", Json::object()}},
               "overview");
  // A running machine has at least one CPU, so a zero here would mean that the default was
  // answered in place of a real reading.
  EXPECT_GT((*overview)["core"]["cpu_threads"].get<std::uint64_t>(), 0u);
  // The volumes are the local block-device mounts: "/" is one on any machine that boots from a disk.
  for (const auto& v : (*overview)["core"]["volumes"]) EXPECT_GT(v["size_bytes"].get<std::uint64_t>(), 0u);

  auto cpu = run(hw::kCpuMemoryView);
  ASSERT_TRUE(cpu) << cpu.error();
  // Either width is right, depending on the CPU the test runs on.
  EXPECT_TRUE((*cpu)["cpu"]["address_width"] == 64 || (*cpu)["cpu"]["address_width"] == 32);
  EXPECT_TRUE((*cpu)["memory"]["modules"].is_array());
  EXPECT_LE((*cpu)["current"]["cpu_usage_percent"].get<std::uint64_t>(), 100u);
  EXPECT_TRUE((*cpu)["providers"].is_object());

  auto board = run(hw::kMainboardFirmwareView);
  ASSERT_TRUE(board) << board.error();
  EXPECT_TRUE((*board)["pci_devices"].is_array());
  EXPECT_TRUE((*board)["chassis"]["types"].is_array());
}

TEST_F(ThisMachine, TwoOverlappingLiveCallsBothAnswer) {
  // Both places exist before the thread starts, and each call writes its own, so the two need no
  // lock. An answer that is never stored would read "not run".
  std::vector<base::Result<Json>> answers(2, base::fail(std::string("not run")));
  std::thread other([&] { answers[1] = run(hw::kCpuMemoryLiveView); });
  answers[0] = run(hw::kCpuMemoryLiveView);
  // The join has to come before the loop, which reads what the other thread wrote.
  other.join();
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer) << answer.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer->items()) {
      keys.push_back(key);
      if (key != "providers") {
        EXPECT_TRUE(value.is_number_unsigned()) << key;
      }
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"cpu_usage_percent", "memory_available_bytes", "committed_bytes",
                                              "commit_limit_bytes", "providers"}));
  }
}

// What a collector prints, through the runner with the CPU and memory title.
base::Result<Json> envelope(std::function<sc::ScriptOutcome()> collector) {
  auto registry = std::make_shared<sc::CollectorRegistry>();
  // The stub is registered under the script name of the CPU and memory view, so `inspect_hardware`
  // runs it as if it were the real collector. What is tested is how the view's envelope treats the
  // outcome.
  registry->add(std::string(hw::kCpuMemoryView.script),
                [collector](const sc::CollectorContext&) { return collector(); });
  test_support::TempHome home("hardware");
  sc::NativeScriptHost host(home.env(), registry);
  return hw::inspect_hardware(host, hw::kCpuMemoryView);
}

TEST(HardwareEnvelope, NothingPrintedOrNoJson) {
  // No output at all and output that can't be parsed have separate messages.
  auto empty = envelope([] { return sc::ScriptOutcome::output(""); });
  EXPECT_EQ(empty.error(), "CPU and memory inspection returned no data");
  auto brace = envelope([] { return sc::ScriptOutcome::output("{"); });
  ASSERT_FALSE(brace);
  EXPECT_TRUE(brace.error().starts_with("CPU and memory inspection returned invalid data: ")) << brace.error();
  // The parser's own explanation must follow the prefix. Its wording belongs to the JSON library,
  // so the test asks just that there is some.
  EXPECT_GT(brace.error().size(), std::string_view("CPU and memory inspection returned invalid data: ").size());
}

TEST(HardwareEnvelope, AWorkerThatThrowsAnswersThePrefixAndTheTaskText) {
  base::Runtime runtime(1, 2);
  // The exception is not turned into an outcome on the way: it leaves `envelope` and ends the
  // task, so it is `join` that reports it as an error.
  auto task = runtime.spawn_blocking([] {
    return envelope([]() -> sc::ScriptOutcome { throw std::runtime_error("sysfs went away"); });
  });
  auto joined = task.join();
  ASSERT_FALSE(joined);
  // The message is put together here from the view's prefix and the task's error text, which must
  // still contain what the exception said.
  const std::string message = std::string(hw::kCpuMemoryView.worker_failed) + joined.error().text();
  EXPECT_TRUE(message.starts_with("CPU and memory inspection worker failed: ")) << message;
  EXPECT_NE(message.find("sysfs went away"), std::string::npos) << message;
}

TEST(HardwareTimeLimit, AHungSourceFailsTheViewOnTheEnvsClock) {
  // The limit runs on a clock that moves when told to, so the ten seconds pass without any real
  // waiting.
  test_support::ManualClock clock;
  test_support::TempHome home("hardware");
  auto options = home.env_options();
  options.clock = &clock;
  os::SystemEnv env(options);
  // `run_within` gives up on the collector but does not stop it, so the collector still reads
  // these flags after the call has returned. It holds its own shared copies and depends on nothing
  // in the test's stack.
  auto released = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread advancer([&] {
    // Once the waiting call has scheduled its limit, move past it.
    while (clock.pending_tasks() == 0) std::this_thread::yield();
    clock.advance(std::chrono::milliseconds(10000));
  });
  // This collector can't finish until it is released, which happens further down, so the limit is
  // the one way for the call to return.
  const auto outcome = hw::run_within(env, std::chrono::milliseconds(10000), [released, finished] {
    while (!released->load()) std::this_thread::yield();
    finished->store(true);
    return sc::ScriptOutcome::output("{}");
  });
  advancer.join();
  // Running out of time looks like any failed script, with exit code 1 and the reason as its error
  // text, so callers need no separate case for it.
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.error_file, hw::time_limit_error(std::chrono::milliseconds(10000)));
  // Lets the abandoned collector end and waits until it has, so no thread is left spinning when
  // the test is over.
  released->store(true);
  while (!finished->load()) std::this_thread::yield();
  // A quick collector answers long before its limit.
  EXPECT_EQ(hw::run_within(env, std::chrono::milliseconds(10000), [] { return sc::ScriptOutcome::output("{}"); })
                .output_file,
            "{}");
}

}  // namespace
