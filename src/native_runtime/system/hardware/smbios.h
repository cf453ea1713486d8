#pragma once
// The SMBIOS structure table the firmware hands the kernel
// (/sys/firmware/dmi/tables/DMI, readable by root only) and its entry point.
// Only what the hardware views show is read: the first processor's socket
// (type 4), the first memory array (type 16) and the populated memory
// devices (type 17). A structure cut short, or strings that run off the
// table, end the reading: what came before stands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace native_runtime::system::hardware {

struct SmbiosMemoryArray {
  std::uint8_t error_correction = 0;  // the SMBIOS code (3 none, 6 multi-bit ECC, ...)
  std::uint32_t devices = 0;          // slots
};

struct SmbiosMemoryDevice {
  std::string slot;  // device locator
  std::string bank;  // bank locator
  std::string manufacturer;
  std::string part_number;
  std::uint64_t capacity_bytes = 0;
  std::uint32_t speed_mhz = 0;
  std::uint32_t configured_clock_mhz = 0;
  std::uint8_t memory_type = 0;
};

struct SmbiosTable {
  std::optional<std::string> socket;  // of the first processor
  std::optional<SmbiosMemoryArray> memory_array;
  std::vector<SmbiosMemoryDevice> memory_devices;  // populated ones, in table order
};

SmbiosTable read_smbios_table(std::string_view bytes);

struct SmbiosVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
};
// The version of a 32-bit ("_SM_") or 64-bit ("_SM3_") entry point.
std::optional<SmbiosVersion> read_smbios_entry_point(std::string_view bytes);

}  // namespace native_runtime::system::hardware
