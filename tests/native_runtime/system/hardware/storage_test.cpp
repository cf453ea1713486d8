// The storage and health view on machine trees made by the test: bus and
// media from sysfs, the partition style read from an image file in place of
// the device, SMART figures from a stand-in smartctl; and on this machine,
// the volumes against findmnt.
#include "native_runtime/system/hardware/storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "native_runtime/system/hardware/collectors.h"
#include "native_runtime/system/hardware/machine_tree.h"
#include "native_runtime/system/hardware/views.h"
#include "os/process.h"

namespace {

namespace hw = native_runtime::system::hardware;
namespace sc = native_runtime::system::scripts;
namespace fs = std::filesystem;
using hardware_test::MachineTree;
using Json = sc::HardwareJson;

// A healthy NVMe report. The temperature (41) and the hours (1234) stand in both the NVMe log and
// the general fields with equal values, so either source gives the same figure. The log's
// media_errors of 0 is what the view shows as read_errors_total, and nothing here supplies a write
// error figure.
constexpr char kNvmeReport[] =
    R"({"smartctl":{"version":[7,3],"exit_status":0},"device":{"name":"/dev/nvme0n1","type":"nvme"},)"
    R"("smart_status":{"passed":true},"nvme_smart_health_information_log":{"temperature":41,)"
    R"("percentage_used":3,"power_on_hours":1234,"media_errors":0},"temperature":{"current":41},)"
    R"("power_on_time":{"hours":1234}})";

// The dumped reliability object when no SMART figure is known. It is compared as text, so the
// order of the keys counts as well as the nulls.
constexpr char kNoFigures[] =
    R"({"temperature_c":null,"wear_percent":null,"power_on_hours":null,"read_errors_total":null,)"
    R"("write_errors_total":null})";

class Storage : public ::testing::Test {
 protected:
  // Points the sources into the made tree. The smartctl path names a file that does not exist, so
  // a test has no SMART figures until it calls stand_in_smartctl(). device_node sends a disk name
  // to dev/ below the tree, which keeps partition reads away from real devices.
  void SetUp() override {
    sources_.root = tree_.root();
    sources_.smartctl = tree_.root() / "no-smartctl";
    sources_.device_node = [this](std::string_view name) { return tree_.root() / "dev" / name; };
  }
  // A disk at `device_path` below sys/devices, linked from sys/block as sysfs does.
  void disk(const std::string& name, const std::string& device_path, const std::string& rotational) {
    const std::string at = "sys/devices/" + device_path + "/";
    tree_.put(at + "queue/rotational", rotational + "\n");
    // The folder has to exist before the link, because create_directory_symlink makes no parents.
    tree_.folder("sys/block");
    // The target is relative to sys/block, so it resolves to sys/devices inside the tree wherever
    // the tree lies.
    fs::create_directory_symlink("../devices/" + device_path, tree_.root() / "sys/block" / name);
  }
  void nvme_and_sata() {
    const std::string nvme = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
    disk("nvme0n1", nvme, "0");
    // sysfs counts in sectors of 512 bytes: 1953525168 * 512 = 1000204886016, the size_bytes
    // expected below.
    tree_.put("sys/devices/" + nvme + "/size", "1953525168\n");
    tree_.put("sys/devices/" + nvme + "/device/model", "Samsung SSD 980 PRO 1TB\n");
    tree_.put("sys/devices/" + nvme + "/device/firmware_rev", "2B2QEXM7\n");
    const std::string sata = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
    disk("sda", sata, "1");
    // 2048 sectors are 1048576 bytes, the length of the image made for this disk.
    tree_.put("sys/devices/" + sata + "/size", "2048\n");
    tree_.put("sys/devices/" + sata + "/device/model", "ST1000DM010-2EP1\n");
    // The vendor is written but must not show up: the expected friendly name is the model alone.
    tree_.put("sys/devices/" + sata + "/device/vendor", "ATA\n");
    tree_.put("sys/devices/" + sata + "/device/rev", "CC46\n");
    // A 1 MiB image whose sector 1 holds the GPT header.
    std::string image(1 << 20, '\0');
    image.replace(512, 8, "EFI PART");
    // The boot signature at the end of sector 0 is there too, as on a real GPT disk with its
    // protective MBR. The expected style is GPT, so the header has to win over the signature.
    image[510] = '\x55';
    image[511] = '\xAA';
    tree_.put("dev/sda", image);
  }
  void stand_in_smartctl() {
    // The script takes the device from its third argument, so the order of the smartctl arguments
    // matters. It answers only for /dev/nvme0n1; another device gets a report without figures and
    // exit code 2.
    tree_.put("smartctl",
              "#!/bin/sh\ncase \"$3\" in\n/dev/nvme0n1) cat <<'EOF'\n" + std::string(kNvmeReport) +
                  "\nEOF\n;;\n*) echo '{\"smartctl\":{\"exit_status\":2}}'; exit 2;;\nesac\n");
    fs::permissions(tree_.root() / "smartctl", fs::perms::owner_all);
    sources_.smartctl = tree_.root() / "smartctl";
  }
  Json run() {
    auto value = hardware_test::inspect_view(home_.env(), sources_, hw::kStorageHealthView);
    EXPECT_TRUE(value) << value.error();
    // After a failure is recorded, an empty value goes back, so the caller's checks fail without
    // reading a result that is not there.
    return value ? *value : Json();
  }

  test_support::TempHome home_{"hardware-storage"};
  MachineTree tree_;
  hw::HardwareSources sources_;
};

// Compares the complete reply as text. The NVMe disk has an empty partition_style because no
// dev/nvme0n1 was made, while sda gets GPT from its image. The refused smartctl call for sda
// leaves its health Unknown and its figures null, but the disk stays listed and Online.
TEST_F(Storage, NvmeAndSataDisksWithSmartFigures) {
  nvme_and_sata();
  stand_in_smartctl();
  EXPECT_EQ(run().dump(),
            R"({"disks":[{"number":0,"friendly_name":"Samsung SSD 980 PRO 1TB","media_type":"SSD","bus_type":"NVMe",)"
            R"("size_bytes":1000204886016,"firmware_version":"2B2QEXM7","partition_style":"",)"
            R"("health_status":"Healthy","operational_status":"Online","is_system":false,"is_boot":false,)"
            R"("is_offline":false,"reliability":{"temperature_c":41,"wear_percent":3,"power_on_hours":1234,)"
            R"("read_errors_total":0,"write_errors_total":null}},)"
            R"({"number":1,"friendly_name":"ST1000DM010-2EP1","media_type":"HDD","bus_type":"SATA",)"
            R"("size_bytes":1048576,"firmware_version":"CC46","partition_style":"GPT","health_status":"Unknown",)"
            R"("operational_status":"Online","is_system":false,"is_boot":false,"is_offline":false,)"
            R"("reliability":)" + std::string(kNoFigures) + R"(}],"volumes":[]})");
}

TEST_F(Storage, WithoutSmartctlHealthIsUnknown) {
  nvme_and_sata();
  const Json disks = run()["disks"];
  ASSERT_EQ(disks.size(), 2u);
  for (const auto& d : disks) {
    EXPECT_EQ(d["health_status"], "Unknown");
    EXPECT_EQ(d["reliability"].dump(), kNoFigures);
  }
}

// Covers the fallbacks. sdb has a signature but only 512 bytes, so there is no sector 1 and it is
// MBR; vda's 100 bytes do not fill one sector and give RAW. An unreadable rotational value counts
// as HDD, and a missing model leaves the name empty.
TEST_F(Storage, OfflineDisksMbrAndWhatTheDiskListLeavesOut) {
  disk("sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "1");
  tree_.put("sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/device/state",
            "offline\n");
  disk("vda", "pci0000:00/0000:00:02.0/virtio1/block/vda", "junk");
  tree_.folder("sys/block/loop0");
  std::string mbr(512, '\0');
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  tree_.put("dev/sdb", mbr);
  tree_.put("dev/vda", std::string(100, 'x'));
  const Json disks = run()["disks"];
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0]["bus_type"], "USB");
  EXPECT_EQ(disks[0]["partition_style"], "MBR");
  EXPECT_EQ(disks[0]["operational_status"], "Offline");
  EXPECT_EQ(disks[0]["is_offline"], true);
  EXPECT_EQ(disks[0]["friendly_name"], "");
  EXPECT_EQ(disks[1]["bus_type"], "Virtual");
  EXPECT_EQ(disks[1]["partition_style"], "RAW");
  EXPECT_EQ(disks[1]["media_type"], "HDD");
  // loop0 is left out and uses up no number, so the two listed disks are 0 and 1.
  EXPECT_EQ(disks[1]["number"], 1);
}

TEST(StorageReaders, BusTypesAndSmartReports) {
  EXPECT_EQ(hw::bus_type_of("/sys/devices/platform/host0/target0:0:0/0:0:0:0/block/sda"), "SCSI");
  EXPECT_EQ(hw::bus_type_of("/sys/devices/virtual/block/nbd0"), "Unknown");
  const auto report = hw::read_smartctl_report(kNvmeReport);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->passed, true);
  EXPECT_EQ(report->wear_percent, 3);
  // Valid JSON that is not an object gives no report at all, whereas a figure of the wrong type,
  // as below, loses only that figure.
  EXPECT_FALSE(hw::read_smartctl_report("[1]"));
  EXPECT_FALSE(hw::read_smartctl_report(R"({"temperature":{"current":"hot"}})")->temperature_c);
}

// Builds the expected volume list: mount targets whose source is under /dev/, each once, sorted,
// one per line. If findmnt cannot be run, the list is empty.
std::string findmnt_block_targets() {
  os::SpawnOptions options;
  options.program = "findmnt";
  options.args = {"--real", "-n", "-l", "-o", "TARGET,SOURCE"};
  options.stdout_mode = os::Stdio::Pipe;
  auto out = os::run_with_deadline(std::move(options), std::chrono::seconds(30));
  std::vector<std::string> targets;
  std::istringstream in(out ? out->stdout_bytes : "");
  // Reads two words per mount, so it relies on targets and sources without raw blanks in them.
  for (std::string target, source; in >> target >> source;)
    if (source.starts_with("/dev/") && std::find(targets.begin(), targets.end(), target) == targets.end())
      targets.push_back(target);
  std::sort(targets.begin(), targets.end());
  std::string joined;
  for (const auto& t : targets) joined += t + "\n";
  return joined;
}

// Runs with default sources on the real machine, so only shapes are checked for disks. The volumes
// must come in byte order, since they are joined as they stand and compared with the sorted
// findmnt list.
TEST(ThisMachineStorage, EveryDiskMemberAndTheVolumesFindmntLists) {
  test_support::TempHome home("hardware-storage");
  auto value = hardware_test::inspect_view(home.env(), {}, hw::kStorageHealthView);
  ASSERT_TRUE(value) << value.error();
  EXPECT_FALSE(value->contains("providers"));
  for (const auto& d : (*value)["disks"]) {
    EXPECT_EQ(d.size(), 13u);
    EXPECT_TRUE(d["size_bytes"].is_number_unsigned());
    EXPECT_TRUE(d["is_system"].is_boolean());
    EXPECT_TRUE(d["reliability"].is_object());
  }
  std::string volumes;
  for (const auto& v : (*value)["volumes"]) volumes += v["drive_letter"].get<std::string>() + "\n";
  EXPECT_EQ(volumes, findmnt_block_targets());
}

}  // namespace
