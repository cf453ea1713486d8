#pragma once
// The PCI functions of <root>/sys/bus/pci/devices as the device manager
// would list them: class, names from pci.ids, and whether a driver is bound.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native_runtime/system/hardware/sources.h"

namespace native_runtime::system::hardware {

struct PciFunction {
  std::string name;          // the device's name in pci.ids, "" when not listed
  std::string manufacturer;  // the vendor's
  std::string pnp_class;
  bool driver_bound = false;
};

// The device-manager class of a PCI class code (0xCCSSPP).
std::string pnp_class_of(std::uint32_t class_code);

// None when the bus folder cannot be listed.
std::optional<std::vector<PciFunction>> read_pci_functions(const SourceReader& reader, std::string_view pci_ids);

}  // namespace native_runtime::system::hardware
