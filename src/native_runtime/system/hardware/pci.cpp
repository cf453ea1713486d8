/*
 * Goes through the entries of the PCI bus folder in sysfs and turns each into a PciFunction, its
 * ids looked up in one index built from the pci.ids text and its class code mapped to a
 * device-manager class. An entry whose files can't be read or parsed stays in the list, with empty
 * names or the class "Unknown". The result is none just when the folder itself can't be listed.
 */
#include "native_runtime/system/hardware/pci.h"

#include "base/hex.h"
#include "base/strings.h"
#include "native_runtime/system/gpu_display/pci_ids.h"

namespace native_runtime::system::hardware {
namespace {

// "0x0c0330" as sysfs writes ids and classes.
std::optional<std::uint32_t> hex_value(const SourceReader& reader, const std::string& relative) {
  auto text = reader.text(relative);
  if (!text) return std::nullopt;
  std::string_view t = *text;
  if (t.starts_with("0x") || t.starts_with("0X")) t.remove_prefix(2);
  // Eight hex digits fill 32 bits, so the shifts below can't push a digit out of the value.
  if (t.empty() || t.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : t) {
    const int digit = base::hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

}  // namespace

// The lowest byte, the programming interface, plays no part: 0x0c0330 gives base class 0x0C and
// subclass 0x03, so "USB".
std::string pnp_class_of(std::uint32_t class_code) {
  const std::uint32_t base_class = class_code >> 16;
  const std::uint32_t sub = (class_code >> 8) & 0xFF;
  switch (base_class) {
    case 0x01:
      if (sub == 0x01 || sub == 0x06) return "HDC";
      if (sub == 0x00 || sub == 0x07 || sub == 0x08) return "SCSIAdapter";
      return "Unknown";
    case 0x02: return "Net";
    case 0x03: return "Display";
    case 0x04: return sub == 0x01 || sub == 0x03 ? "MEDIA" : "Unknown";
    case 0x06: return "System";
    case 0x08: return "System";
    case 0x0B: return "Processor";
    case 0x0C:
      if (sub == 0x03) return "USB";
      if (sub == 0x05) return "System";
      return "Unknown";
    case 0x0D: return sub == 0x11 ? "Bluetooth" : "Unknown";
    default: return "Unknown";
  }
}

std::optional<std::vector<PciFunction>> read_pci_functions(const SourceReader& reader, std::string_view pci_ids) {
  const auto names = reader.list("sys/bus/pci/devices");
  if (!names) return std::nullopt;
  const gpu_display::PciIdIndex index(pci_ids);
  std::vector<PciFunction> out;
  for (const auto& name : *names) {
    const std::string folder = "sys/bus/pci/devices/" + name + "/";
    const auto vendor = hex_value(reader, folder + "vendor");
    const auto device = hex_value(reader, folder + "device");
    PciFunction f;
    // A device id has meaning only under its vendor, so one missing id leaves both names empty.
    if (vendor && device) {
      f.manufacturer = index.vendor(static_cast<std::uint16_t>(*vendor));
      f.name = index.device(static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*device));
    }
    f.pnp_class = pnp_class_of(hex_value(reader, folder + "class").value_or(0));
    // sysfs puts a "driver" link in a device's folder while a driver is bound to it.
    f.driver_bound = reader.exists(folder + "driver");
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace native_runtime::system::hardware
