// The hardware page's commands through the ipc-probe program on this
// machine, checked against what the system's own tools say of it.
#include <sys/utsname.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "answer_shape.h"
#include "app/ipc/file_commands/probe_home.h"

namespace {

using namespace probe_test;
using Ordered = nlohmann::ordered_json;

// The probe's answer to `command`, in the order the command wrote it; its
// shape is the one the contract table gives the pages.
Ordered answer_of(const ProbeHome& h, std::string_view command) {
  const std::string line = h.run_one(call_line(command));
  // With exceptions switched off, text that is not JSON gives a discarded value. That value is no
  // object, so the check below reports the line instead of the parse throwing.
  Ordered parsed = Ordered::parse(line, nullptr, false);
  // An EXPECT, because the fatal ASSERT macros need a function that returns void. After a failure
  // the function goes on and returns a null value.
  EXPECT_TRUE(parsed.is_object() && parsed.contains("ok")) << line;
  if (parsed.is_object() && parsed.contains("ok")) {
    EXPECT_EQ(contract::answer_shape_error(command, parsed["ok"]), "");
  }
  return parsed.is_object() && parsed.contains("ok") ? parsed["ok"] : Ordered();
}

// The order is meaningful only because Ordered keeps the fields as they were written; the plain
// json type would sort them by name.
std::vector<std::string> keys_of(const Ordered& object) {
  std::vector<std::string> keys;
  for (const auto& [key, _] : object.items()) keys.push_back(key);
  return keys;
}

// Runs through a shell so that the commands can use pipes and patterns. Only standard output is
// returned and the exit status is not looked at; a run that fails altogether gives empty text.
std::string command_output(const std::string& command) {
  os::SpawnOptions options;
  options.program = "sh";
  options.args = {"-c", command};
  options.stdout_mode = os::Stdio::Pipe;
  auto out = os::run_with_deadline(std::move(options), std::chrono::seconds(30), "");
  return out ? out->stdout_bytes : std::string();
}

std::string os_release_pretty_name() {
  // The file consists of shell assignments, so sourcing it lets the shell remove the quotes.
  // printf adds no newline, and the result can be compared with the caption directly.
  return command_output(". /etc/os-release 2>/dev/null || . /usr/lib/os-release; printf %s \"$PRETTY_NAME\"");
}

TEST(HardwareProbe, OverviewAgreesWithTheSystemsTools) {
  ProbeHome h;
  const Ordered overview = answer_of(h, "get_hardware_overview");
  EXPECT_EQ(keys_of(overview),
            (std::vector<std::string>{"device", "system", "core", "firmware", "battery", "providers"}));
  EXPECT_EQ(overview["system"]["caption"], os_release_pretty_name());
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(overview["system"]["build"], names.release);
  // nproc ends its output with a newline, hence the one added here. With --all it counts the
  // installed processors, not just those this process may use.
  EXPECT_EQ(std::to_string(overview["core"]["cpu_threads"].get<std::uint64_t>()) + "\n", command_output("nproc --all"));
  const std::string kib = command_output("awk '/^MemTotal:/ {print $2}' /proc/meminfo");
  // The kernel gives MemTotal in units of 1024 bytes, so 16384 there must be 16777216 in the
  // answer. stoull stops at the newline after the digits.
  EXPECT_EQ(overview["core"]["memory_total_bytes"].get<std::uint64_t>(), std::stoull(kib) * 1024);
  // This machine has no battery (neither UPower nor the kernel lists one).
  if (command_output("cat /sys/class/power_supply/*/type 2>/dev/null").find("Battery") == std::string::npos) {
    EXPECT_EQ(overview["battery"]["status"], "not_detected");
  }
}

TEST(HardwareProbe, LiveStatsAnswerFourIntegersAndTheirSources) {
  ProbeHome h;
  const Ordered stats = answer_of(h, "get_cpu_memory_live_stats");
  EXPECT_EQ(keys_of(stats), (std::vector<std::string>{"cpu_usage_percent", "memory_available_bytes",
                                                      "committed_bytes", "commit_limit_bytes", "providers"}));
  // The providers field holds the sources and is left out; the other values, the percentage
  // included, must be whole numbers.
  for (const auto& [key, value] : stats.items()) {
    if (key != "providers") {
      EXPECT_TRUE(value.is_number_integer()) << key;
    }
  }
}

TEST(HardwareProbe, EveryPciFunctionIsCountedInOneGroup) {
  // "command -v" prints nothing for a program that is not found, so empty output means there is
  // nothing to compare with.
  if (command_output("command -v lspci").empty()) GTEST_SKIP() << "lspci (pciutils) is not installed";
  ProbeHome h;
  const Ordered board = answer_of(h, "get_mainboard_firmware_info");
  const std::string listed = command_output("lspci -mm -nn");
  // In this format lspci writes one line for each function, so counting newlines counts the
  // functions.
  const auto functions = static_cast<std::uint64_t>(std::count(listed.begin(), listed.end(), '\n'));
  std::uint64_t counted = 0;
  for (const auto& group : board["pci_devices"]) counted += group["count"].get<std::uint64_t>();
  // Past 40 groups the rest is left out; below that every function is in one.
  if (board["pci_devices"].size() < 40) {
    EXPECT_EQ(counted, functions) << listed;
  } else {
    EXPECT_LE(counted, functions);
  }
}

TEST(HardwareProbe, PowerViewListsNoBatteryWhereThereIsNone) {
  ProbeHome h;
  const Ordered power = answer_of(h, "get_power_sensors_info");
  EXPECT_EQ(keys_of(power),
            (std::vector<std::string>{"power_plan", "batteries", "thermal_zones", "fans", "providers"}));
  if (command_output("cat /sys/class/power_supply/*/type 2>/dev/null").find("Battery") == std::string::npos) {
    // Without a battery the field must still be there as an empty list, not be null or missing.
    EXPECT_EQ(power["batteries"], Ordered::array());
  }
}

TEST(HardwareProbe, StorageViewHasDisksAndVolumesAndNoSources) {
  ProbeHome h;
  const Ordered storage = answer_of(h, "get_storage_health_info");
  // The comparison covers the complete list of keys, so an added "providers" field would fail it.
  EXPECT_EQ(keys_of(storage), (std::vector<std::string>{"disks", "volumes"}));
}

TEST(HardwareProbe, NetworkViewListsEveryInterfaceButLoopback) {
  ProbeHome h;
  const Ordered network = answer_of(h, "get_network_devices_info");
  EXPECT_EQ(keys_of(network), (std::vector<std::string>{"network_adapters", "bluetooth_devices", "audio_devices",
                                                        "usb_devices", "cameras", "providers"}));
  std::string names;
  for (const auto& adapter : network["network_adapters"]) names += adapter["name"].get<std::string>() + "\n";
  // Each interface is one line of output. "3: veth1@if2: <UP>" first loses its number, then
  // everything from the first @ or colon, which leaves "veth1". grep -x drops only the exact name
  // lo.
  const std::string listed =
      command_output("ip -o link | sed -e 's/^[0-9]*: //' -e 's/[@:].*//' | grep -vx lo | sort");
  std::istringstream in(names);
  std::vector<std::string> sorted;
  for (std::string name; std::getline(in, name);) sorted.push_back(name);
  // Both sides are sorted, so the order in which the command lists the adapters does not matter.
  std::sort(sorted.begin(), sorted.end());
  std::string ours;
  for (const auto& name : sorted) ours += name + "\n";
  EXPECT_EQ(ours, listed);
}

TEST(HardwareProbe, GraphicsViewAnswersItsObject) {
  ProbeHome h;
  h.extra_env = {{"DISPLAY", ""}};
  const Ordered gpu = answer_of(h, "get_gpu_display_info");
  // Only the keys and their order are checked, since the cards and monitors depend on the machine.
  EXPECT_EQ(keys_of(gpu), (std::vector<std::string>{"gpus", "monitors", "providers", "dxgi_adapters",
                                                    "display_configurations"}));
}

}  // namespace
