#pragma once
// Names from the PCI id list (Debian's pci.ids: "vvvv  Vendor" lines, each
// with its "\tdddd  Device" lines, then subsystems and the device classes).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace native_runtime::system::gpu_display {

struct PciName {
  std::string vendor;
  std::string device;
};

// The vendor and device names of `vendor`:`device` in the list's text; none
// unless both are listed. Names are trimmed, invalid UTF-8 replaced.
std::optional<PciName> find_pci_name(std::string_view ids, std::uint16_t vendor, std::uint16_t device);

// Up to four hex digits of either case ("73bf", "73BF"), nothing else.
std::optional<std::uint16_t> parse_hex_id(std::string_view digits);

// The vendor and device sections of the list read once, for callers that
// name many devices. Names are trimmed, invalid UTF-8 replaced.
class PciIdIndex {
 public:
  explicit PciIdIndex(std::string_view ids);
  // Empty when the vendor (or the device of a listed vendor) is not listed.
  std::string vendor(std::uint16_t vendor) const;
  std::string device(std::uint16_t vendor, std::uint16_t device) const;

 private:
  std::unordered_map<std::uint16_t, std::string> vendors_;
  std::unordered_map<std::uint32_t, std::string> devices_;
};

// "vvvv:dddd", lower-case hex.
std::string pci_hex_ids(std::uint16_t vendor, std::uint16_t device);

}  // namespace native_runtime::system::gpu_display
