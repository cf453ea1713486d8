// The readers under the hardware collectors: SMBIOS tables (whole, cut
// short, without strings), the DMI release date, the procfs tables of this
// machine and of fixed texts, and the device grouping.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "native_runtime/system/hardware/device_groups.h"
#include "native_runtime/system/hardware/firmware.h"
#include "native_runtime/system/hardware/pci.h"
#include "native_runtime/system/hardware/proc.h"
#include "native_runtime/system/hardware/smbios.h"
#include "native_runtime/system/hardware/machine_tree.h"

namespace {

namespace hw = native_runtime::system::hardware;
using hardware_test::SmbiosStructure;

// Reads up to the end of the stream instead of asking for the size, since procfs files report a
// size of 0. A file that can't be opened gives an empty string.
std::string file_text(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SmbiosTable, ReadsTheSocketTheArrayAndThePopulatedDevices) {
  const auto table = hw::read_smbios_table(hardware_test::sample_smbios_table());
  EXPECT_EQ(table.socket, "LGA1700");
  ASSERT_TRUE(table.memory_array);
  EXPECT_EQ(table.memory_array->devices, 4u);
  EXPECT_EQ(table.memory_array->error_correction, 3u);
  // The table holds three memory devices; the empty slot "DIMM A2" has size 0 and is dropped.
  // ASSERT stops the test here, before the indexing below could run past the end.
  ASSERT_EQ(table.memory_devices.size(), 2u);
  const auto& a = table.memory_devices[0];
  EXPECT_EQ(a.slot, "DIMM A1");
  // The table stores this part number with two trailing spaces, which are trimmed.
  EXPECT_EQ(a.part_number, "KF3200C16D4/16GX");
  // The size word 0x4000 is 16384 MiB, or 16 GiB. The ull suffix is needed because the byte count
  // does not fit in 32 bits.
  EXPECT_EQ(a.capacity_bytes, 16ull << 30);
  EXPECT_EQ(a.speed_mhz, 3200u);
  EXPECT_EQ(a.configured_clock_mhz, 2933u);
  EXPECT_EQ(a.memory_type, 26u);
  EXPECT_EQ(table.memory_devices[1].slot, "DIMM B1");
  // The size word 0x7FFF sends the reader to the extended field: 32768 MiB is 32 GiB.
  EXPECT_EQ(table.memory_devices[1].capacity_bytes, 32ull << 30);
}

TEST(SmbiosTable, KibSizesAndUnknownSizes) {
  // The top bit of the size word switches the unit from MiB to KiB, so 0x8000 | 512 is 512 KiB, or
  // 524288 bytes.
  std::string table = SmbiosStructure(17, 0x22).word(0x0C, 0x8000 | 512).bytes();
  // 0xFFFF stands for an unknown size and the device is dropped. It has the top bit set as well,
  // so it must not be taken for a size in KiB.
  table += SmbiosStructure(17, 0x22).word(0x0C, 0xFFFF).bytes();
  const auto read = hw::read_smbios_table(table);
  ASSERT_EQ(read.memory_devices.size(), 1u);
  EXPECT_EQ(read.memory_devices[0].capacity_bytes, 512u * 1024);
  // The slot's string number is 0, which means no string, so the text is empty.
  EXPECT_EQ(read.memory_devices[0].slot, "");
}

TEST(SmbiosTable, ATableCutShortKeepsWhatCameBefore) {
  const std::string whole = hardware_test::sample_smbios_table();
  const std::string device = hardware_test::memory_device("DIMM A1", "X", 0x4000).bytes();
  const std::size_t second = whole.find(std::string("DIMM B1"));
  ASSERT_NE(second, std::string::npos);
  // Cut inside the last device's strings: the first device stands.
  const auto cut = hw::read_smbios_table(whole.substr(0, second + 3));
  EXPECT_EQ(cut.socket, "LGA1700");
  EXPECT_EQ(cut.memory_devices.size(), 1u);
  // A length below the header's, or past the end, ends the reading.
  EXPECT_TRUE(hw::read_smbios_table(std::string("\x11\x02\0\0\0\0", 6)).memory_devices.empty());
  // The structure states 0x28 (40) bytes but only 20 are given.
  EXPECT_TRUE(hw::read_smbios_table(device.substr(0, 20)).memory_devices.empty());
  EXPECT_FALSE(hw::read_smbios_table("").socket);
}

TEST(SmbiosEntryPoint, BothForms) {
  // After the five-byte anchor, the major version is at offset 7 and the minor at 8. The count of
  // 10 keeps the final zero byte in the string.
  EXPECT_EQ(hw::read_smbios_entry_point(std::string("_SM3_\x10\x18\x03\x06\x00", 10))->major, 3u);
  EXPECT_EQ(hw::read_smbios_entry_point(std::string("_SM3_\x10\x18\x03\x06\x00", 10))->minor, 6u);
  // In the older form the versions are at offsets 6 and 7, so these eight bytes are just enough.
  const auto v2 = hw::read_smbios_entry_point(std::string("_SM_\x55\x1f\x02\x08", 8));
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->major, 2u);
  EXPECT_EQ(v2->minor, 8u);
  EXPECT_FALSE(hw::read_smbios_entry_point("_DMI_"));
  // The right anchor with no version bytes after it gives no result.
  EXPECT_FALSE(hw::read_smbios_entry_point("_SM_"));
}

TEST(BiosDate, CalendarDaysOnly) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  // Month, day, year, as milliseconds since 1970 in UTC. The first day of 1970 is a valid 0,
  // distinct from no date. Days not in the calendar, such as 02/29/2023, and fields without full
  // padding give none.
  for (const Case& c : {Case{"06/01/2021", 1622505600000}, Case{"02/29/2024", 1709164800000},
                        Case{"01/01/1970", 0}, Case{"13/45/2020", std::nullopt}, Case{"02/29/2023", std::nullopt},
                        Case{"6/1/2021", std::nullopt}, Case{"06/01/21", std::nullopt}, Case{"", std::nullopt},
                        Case{"0a/01/2021", std::nullopt}})
    EXPECT_EQ(hw::parse_bios_date(c.text), c.ms) << c.text;
}

TEST(ChassisType, Kinds) {
  EXPECT_EQ(hw::device_type_of_chassis(10), "laptop");
  EXPECT_EQ(hw::device_type_of_chassis(3), "desktop");
  EXPECT_EQ(hw::device_type_of_chassis(36), "desktop");
  EXPECT_EQ(hw::device_type_of_chassis(23), "server");
  EXPECT_EQ(hw::device_type_of_chassis(1), "other");
  // A chassis type that could not be read ends as "other", the same as a kind with no match.
  EXPECT_EQ(hw::device_type_of_chassis(std::nullopt), "other");
}

TEST(Cpuinfo, ThisMachinesTableAgreesWithItsProcessorsAndTopology) {
  const std::string text = file_text("/proc/cpuinfo");
  const auto info = hw::parse_cpuinfo(text);
  std::size_t processors = 0;
  std::set<std::string> pairs;
  std::istringstream in(text);
  std::string physical;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("processor")) ++processors;
    if (line.starts_with("physical id")) physical = line;
    // A core is a pair of physical id and core id, because two sockets can both have a core 0.
    // Threads of one core repeat the pair, and the set counts it once. The physical id kept from
    // the line above belongs to the same processor.
    if (line.starts_with("core id")) pairs.insert(physical + line);
  }
  EXPECT_EQ(info.processors, processors);
  EXPECT_EQ(info.cores, pairs.size());
  EXPECT_FALSE(info.model_name.empty());
  // Some architectures print no "flags" line; there the check passes without the flag.
  EXPECT_TRUE(info.has_flag("fpu") || !text.contains("flags"));
}

TEST(Meminfo, ThisMachinesFigures) {
  const std::string text = file_text("/proc/meminfo");
  const auto total = hw::meminfo_kib(text, "MemTotal");
  ASSERT_TRUE(total);
  EXPECT_GT(*total, 0u);
  // If MemAvailable is missing it counts as 0 and the check passes.
  EXPECT_LE(hw::meminfo_kib(text, "MemAvailable").value_or(0), *total);
  // A key that only leads another is not that key.
  EXPECT_EQ(hw::meminfo_kib("MemTotalX: 5 kB\nMemTotal: 7 kB\n", "MemTotal"), 7u);
  EXPECT_FALSE(hw::meminfo_kib("MemFree: 1 kB\n", "MemTotal"));
}

TEST(CpuTimes, BusyShareBetweenTwoSamples) {
  // The "cpu0" line has other figures and must not be mixed into the total of the "cpu" line.
  const auto a = hw::parse_cpu_times("cpu  100 0 100 200 0 0 0 0 0 0\ncpu0 1 2 3 4\n");
  const auto b = hw::parse_cpu_times("cpu  250 0 250 250 50 0 0 0 0 0\n");
  ASSERT_TRUE(a && b);
  // The total grows from 400 to 800. Idle grows from 200 to 250 and I/O wait from 0 to 50, and
  // both count as not busy, so 300 of 400 are busy: 75 percent.
  EXPECT_EQ(hw::usage_percent(*a, *b), 75u);
  // Two equal samples have no time between them, which must give 0 and not a division by zero.
  EXPECT_EQ(hw::usage_percent(*a, *a), 0u);
  // Samples in the wrong order make the counters run backwards; the result is 0, not a
  // wrapped-around figure.
  EXPECT_EQ(hw::usage_percent(*b, *a), 0u);
  EXPECT_FALSE(hw::parse_cpu_times("intr 5\n"));
  EXPECT_EQ(hw::boot_time_seconds("cpu 1 2\nbtime 1700000000\n"), 1700000000u);
}

TEST(OsRelease, QuotedAndPlainValues) {
  const std::string text = "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian \\\"12\\\"\"\nVERSION_ID=12\nID='debian'\n";
  EXPECT_EQ(hw::os_release_value(text, "PRETTY_NAME"), "Debian \"12\"");
  EXPECT_EQ(hw::os_release_value(text, "VERSION_ID"), "12");
  EXPECT_EQ(hw::os_release_value(text, "ID"), "debian");
  // VERSION only begins the key VERSION_ID, so it counts as absent.
  EXPECT_FALSE(hw::os_release_value(text, "VERSION"));
}

TEST(PnpClass, ClassCodes) {
  struct Case {
    std::uint32_t code;
    const char* pnp;
  };
  // The top byte is the class, the next the subclass. Under 0x0C the subclass decides: 03 is USB,
  // 05 System, and 80 ends as Unknown. The lowest byte does not matter to the disk controllers
  // 0x010601 and 0x010180, both HDC.
  for (const Case& c : {Case{0x030000, "Display"}, Case{0x020000, "Net"}, Case{0x0C0330, "USB"},
                        Case{0x010601, "HDC"}, Case{0x010180, "HDC"}, Case{0x010802, "SCSIAdapter"},
                        Case{0x010000, "SCSIAdapter"}, Case{0x040300, "MEDIA"}, Case{0x060400, "System"},
                        Case{0x0C0500, "System"}, Case{0x088000, "System"}, Case{0x0D1100, "Bluetooth"},
                        Case{0x0B4000, "Processor"}, Case{0xFF0000, "Unknown"}, Case{0x0C8000, "Unknown"}})
    EXPECT_EQ(hw::pnp_class_of(c.code), c.pnp) << std::hex << c.code;
}

TEST(DeviceGroups, FirstSeenOrderCountsAndTheLimit) {
  using Json = native_runtime::system::scripts::HardwareJson;
  std::vector<Json> items;
  for (int i = 0; i < 3; ++i) items.push_back(Json{{"name", "Hub"}, {"manufacturer", "M"}, {"status", "OK"}});
  // Puts the camera between the hubs, so equal items are not all neighbours. The hubs must still
  // form one group, placed where the first was seen.
  items.insert(items.begin() + 1, Json{{"name", "Cam"}, {"manufacturer", "M"}, {"status", "OK"}});
  // The unit separator keeps "a"+"bc" apart from "ab"+"c".
  items.push_back(Json{{"name", "a"}, {"manufacturer", "bc"}, {"status", "OK"}});
  items.push_back(Json{{"name", "ab"}, {"manufacturer", "c"}, {"status", "OK"}});
  // These members together tell groups apart, and the expected text has them in the same order,
  // followed by the count.
  static constexpr std::string_view keys[] = {"name", "manufacturer", "status"};
  EXPECT_EQ(hw::group_devices(items, keys).dump(),
            R"([{"name":"Hub","manufacturer":"M","status":"OK","count":3},)"
            R"({"name":"Cam","manufacturer":"M","status":"OK","count":1},)"
            R"({"name":"a","manufacturer":"bc","status":"OK","count":1},)"
            R"({"name":"ab","manufacturer":"c","status":"OK","count":1}])");
  // With the limit at 2, the four groups above are cut to two.
  EXPECT_EQ(hw::group_devices(items, keys, 2).size(), 2u);
}

}  // namespace
