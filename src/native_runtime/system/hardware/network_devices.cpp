/*
 * Builds the network and device view: network adapters, then Bluetooth, sound, USB and camera
 * devices. Adapters come from NetworkManager when it answers and otherwise from /sys/class/net;
 * both routes end in the same entry builder, so their members match. The other four lists read
 * sysfs or procfs, shape each find into a name, manufacturer and status, and pass through
 * group_devices, which merges equal ones into a count. A shared Providers object gathers which
 * source answered and wraps the finished JSON at the end.
 */
#include "native_runtime/system/hardware/network_devices.h"

#include <cstdio>

#include "base/strings.h"
#include "native_runtime/system/gpu_display/gpu_display.h"
#include "native_runtime/system/gpu_display/pci_ids.h"
#include "native_runtime/system/hardware/device_groups.h"
#include "native_runtime/system/hardware/providers.h"
#include "os/power/network_manager.h"

namespace native_runtime::system::hardware {
namespace {

using Json = scripts::HardwareJson;

// NetworkManager's "activated" device state. Any other state, including one still connecting, is
// shown as "Disconnected".
constexpr std::uint32_t kActivated = 100;
// These must be members that device() writes, since the grouping looks up each one in every item.
constexpr std::string_view kGroupKeys[] = {"name", "manufacturer", "status"};

std::optional<std::uint16_t> hex_id(const SourceReader& reader, const std::string& relative) {
  auto text = reader.text(relative);
  if (!text) return std::nullopt;
  std::string_view t = *text;
  // sysfs writes PCI ids as "0x8086"; the parser is given the bare digits.
  if (t.starts_with("0x")) t.remove_prefix(2);
  return gpu_display::parse_hex_id(t);
}

// The value of KEY= in a uevent file.
std::string uevent_value(const SourceReader& reader, const std::string& relative, std::string_view key) {
  const std::string text = reader.bytes(relative).value_or("");
  for (auto line : base::split_nonempty(text, '\n'))
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return std::string(base::trim_ascii(line.substr(key.size() + 1)));
  return "";
}

// What the interface's hardware is called: its PCI device's name, or its
// USB device's product; else the driver.
std::string adapter_description(const SourceReader& reader, const gpu_display::PciIdIndex& ids,
                                const std::string& interface, const std::string& driver) {
  const std::string device = "sys/class/net/" + interface + "/device/";
  const auto vendor = hex_id(reader, device + "vendor");
  const auto id = hex_id(reader, device + "device");
  // Both ids are needed for a lookup. An id the table does not know falls through to the next
  // source instead of giving an empty description.
  if (vendor && id) {
    std::string name = ids.device(*vendor, *id);
    if (!name.empty()) return name;
  }
  // For a USB adapter, "device" links to the USB interface, and the product text sits one level up
  // on the USB device itself.
  if (auto product = reader.text(device + "../product"); product && !product->empty()) return *product;
  if (!driver.empty()) return driver;
  // The /sys/class/net route passes an empty driver, so the name is taken from the uevent file
  // here.
  return uevent_value(reader, device + "uevent", "DRIVER");
}

Json adapter(const SourceReader& reader, const gpu_display::PciIdIndex& ids, const std::string& interface,
             const std::string& driver, bool up, std::uint64_t mbps) {
  return Json{{"name", interface},
              {"description", adapter_description(reader, ids, interface, driver)},
              {"status", up ? "Up" : "Disconnected"},
              // A link that is down has no speed.
              {"link_speed", up ? link_speed_text(mbps) : ""},
              {"physical", reader.exists("sys/class/net/" + interface + "/device")}};
}

Json network_adapters(const SourceReader& reader, Providers& providers) {
  Json out = Json::array();
  // The id table is read once and shared by all adapters on either route.
  const gpu_display::PciIdIndex ids(gpu_display::read_pci_ids(reader.env(), reader.sources().root));
  // An answer from NetworkManager is final even if it lists nothing usable; /sys/class/net is
  // consulted only when the read fails.
  if (auto devices = os::power::read_network_devices(reader.env())) {
    providers.set("MSFT_NetAdapter", "networkmanager", "root\\StandardCimv2");
    for (const auto& d : *devices) {
      // Devices not marked real and the loopback are left out here, whereas the sysfs route below
      // drops only "lo", so it can list virtual interfaces with "physical" false.
      if (!d.real || d.interface.empty() || d.interface == "lo") continue;
      out.push_back(adapter(reader, ids, d.interface, d.driver, d.state == kActivated, d.speed_mbps));
    }
    return out;
  }
  const auto names = reader.list("sys/class/net");
  providers.set("MSFT_NetAdapter", names ? "sysfs" : "unavailable", "root\\StandardCimv2");
  for (const auto& name : names.value_or(std::vector<std::string>{})) {
    if (name == "lo") continue;
    const std::string at = "sys/class/net/" + name + "/";
    // Only the exact text "up" counts, so an interface whose operstate is "unknown" appears as
    // "Disconnected" with no speed.
    const bool up = reader.text(at + "operstate") == std::optional<std::string>("up");
    // "speed" is -1 (or unreadable) while the speed is unknown.
    const auto speed = reader.number(at + "speed");
    out.push_back(adapter(reader, ids, name, "", up, speed.value_or(0)));
  }
  return out;
}

// The status is the same for all, so in practice groups differ by name and manufacturer only.
Json device(std::string name, std::string manufacturer) {
  return Json{{"name", std::move(name)}, {"manufacturer", std::move(manufacturer)}, {"status", "OK"}};
}

Json bluetooth_devices(const SourceReader& reader) {
  std::vector<Json> items;
  for (const auto& hci : reader.list("sys/class/bluetooth").value_or(std::vector<std::string>{})) {
    // Names with a colon, such as "hci0:256", are connections on an adapter, not adapters.
    if (!hci.starts_with("hci") || hci.find(':') != std::string::npos) continue;
    const std::string parent = "sys/class/bluetooth/" + hci + "/device/../";
    // An adapter without a product text, for example one not on USB, keeps its "hci" name, and its
    // manufacturer becomes empty.
    const std::string name = reader.text(parent + "product").value_or(hci);
    if (is_bluetooth_stack_entry(name)) continue;
    items.push_back(device(name, reader.text(parent + "manufacturer").value_or("")));
  }
  return group_devices(items, kGroupKeys);
}

// " 0 [PCH            ]: HDA-Intel - HDA Intel PCH": the card's long name.
Json audio_devices(const SourceReader& reader) {
  std::vector<Json> items;
  const std::string cards = reader.bytes("proc/asound/cards").value_or("");
  for (auto line : base::split_nonempty(cards, '\n')) {
    const auto bracket = line.find("]:");
    // The search starts at the bracket so that a " - " inside the card's id is not taken for the
    // separator. The sample line above yields "HDA Intel PCH"; a card's continuation line has no
    // "]:" and is skipped.
    const auto dash = line.find(" - ", bracket == std::string_view::npos ? 0 : bracket);
    if (bracket == std::string_view::npos || dash == std::string_view::npos) continue;
    items.push_back(device(std::string(base::trim_ascii(line.substr(dash + 3))), ""));
  }
  return group_devices(items, kGroupKeys);
}

Json usb_devices(const SourceReader& reader) {
  std::vector<Json> items;
  for (const auto& name : reader.list("sys/bus/usb/devices").value_or(std::vector<std::string>{})) {
    // Interfaces are "1-2:1.0"; devices have no colon.
    if (name.find(':') != std::string::npos) continue;
    const std::string at = "sys/bus/usb/devices/" + name + "/";
    const auto product = reader.text(at + "product");
    // A device without a product text has nothing to show and is dropped, while a missing
    // manufacturer is only left empty.
    if (!product) continue;
    items.push_back(device(*product, reader.text(at + "manufacturer").value_or("")));
  }
  return group_devices(items, kGroupKeys);
}

Json cameras(const SourceReader& reader) {
  std::vector<Json> items;
  // One camera often registers several video nodes under the same name; two such nodes become one
  // entry with a count of 2.
  for (const auto& name : reader.list("sys/class/video4linux").value_or(std::vector<std::string>{}))
    if (auto label = reader.text("sys/class/video4linux/" + name + "/name")) items.push_back(device(*label, ""));
  return group_devices(items, kGroupKeys);
}

}  // namespace

std::string link_speed_text(std::uint64_t mbps) {
  if (mbps == 0) return "";
  if (mbps < 1000) return std::to_string(mbps) + " Mbps";
  char text[32];
  std::snprintf(text, sizeof text, "%g Gbps", static_cast<double>(mbps) / 1000.0);
  return text;
}

// Matches anywhere in the name and ignores ASCII case, so one listed word inside a longer product
// name is enough to hide that adapter.
bool is_bluetooth_stack_entry(std::string_view name) {
  const std::string lower = base::ascii_lower(name);
  for (std::string_view word : {"service", "profile", "enumerator", "rfcomm", "服务", "配置文件", "枚举器"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

scripts::ScriptOutcome collect_network_devices(const SourceReader& reader) {
  Providers providers;
  // Runs before the outcome is built because it records its own source in providers while it
  // reads.
  Json adapters = network_adapters(reader, providers);
  // These records rest on the paths existing, not on what the lists hold, so a source can be named
  // even when its list comes out empty.
  providers.set_if("Win32_PnPEntity", reader.exists("sys/bus/usb/devices") || reader.exists("sys/class"), "sysfs");
  providers.set_if("Win32_SoundDevice", reader.exists("proc/asound/cards"), "procfs");
  return providers.outcome(Json{{"network_adapters", std::move(adapters)},
                                {"bluetooth_devices", bluetooth_devices(reader)},
                                {"audio_devices", audio_devices(reader)},
                                {"usb_devices", usb_devices(reader)},
                                {"cameras", cameras(reader)}});
}

}  // namespace native_runtime::system::hardware
