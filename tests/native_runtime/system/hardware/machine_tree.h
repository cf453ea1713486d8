#pragma once
// A machine's /proc, /sys, /etc and /usr/share/misc under a folder made by
// the test, and SMBIOS structures as the firmware lays them out.
#include <cstdint>
#include <memory>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "native_runtime/system/hardware/collectors.h"
#include "native_runtime/system/hardware/views.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace hardware_test {

namespace fs = std::filesystem;

// One view through the hardware runner, its collectors reading `sources`.
inline base::Result<native_runtime::system::scripts::HardwareJson> inspect_view(
    os::Env& env, const native_runtime::system::hardware::HardwareSources& sources,
    const native_runtime::system::hardware::HardwareView& view) {
  namespace sc = native_runtime::system::scripts;
  auto registry = std::make_shared<sc::CollectorRegistry>();
  native_runtime::system::hardware::register_hardware_collectors(*registry, sources);
  sc::NativeScriptHost host(env, registry);
  return native_runtime::system::hardware::inspect_hardware(host, view);
}

class MachineTree {
 public:
  const fs::path& root() const { return dir_.path(); }
  void put(const std::string& relative, std::string_view text) {
    const fs::path path = root() / relative;
    fs::create_directories(path.parent_path());
    test_support::write_text(path, text);
  }
  void folder(const std::string& relative) { fs::create_directories(root() / relative); }
  void dmi(const std::string& name, std::string_view value) { put("sys/class/dmi/id/" + name, std::string(value) + "\n"); }
  // A PCI function in <root>/sys/bus/pci/devices/<slot>; `driver` binds one.
  void pci(const std::string& slot, std::string_view vendor, std::string_view device, std::string_view class_code,
           bool driver) {
    const std::string folder = "sys/bus/pci/devices/" + slot + "/";
    put(folder + "vendor", std::string(vendor) + "\n");
    put(folder + "device", std::string(device) + "\n");
    put(folder + "class", std::string(class_code) + "\n");
    if (driver) this->folder(folder + "driver");
  }

 private:
  test_support::TempDir dir_{"hardware"};
};

// One SMBIOS structure: its formatted area of `length` bytes (header
// included, the rest zero until set) and its strings.
class SmbiosStructure {
 public:
  SmbiosStructure(std::uint8_t type, std::size_t length) : bytes_(length, '\0') {
    bytes_[0] = static_cast<char>(type);
    bytes_[1] = static_cast<char>(length);
  }
  SmbiosStructure& byte(std::size_t at, std::uint8_t v) {
    bytes_[at] = static_cast<char>(v);
    return *this;
  }
  SmbiosStructure& word(std::size_t at, std::uint16_t v) { return byte(at, v & 0xFF).byte(at + 1, v >> 8); }
  SmbiosStructure& dword(std::size_t at, std::uint32_t v) { return word(at, v & 0xFFFF).word(at + 2, v >> 16); }
  // Sets `value` as the next string and names it at `at`; an empty one is
  // named 0 (none), as the firmware leaves it.
  SmbiosStructure& text(std::size_t at, std::string value) {
    if (value.empty()) return byte(at, 0);
    strings_.push_back(std::move(value));
    return byte(at, static_cast<std::uint8_t>(strings_.size()));
  }
  std::string bytes() const {
    std::string out = bytes_;
    for (const auto& s : strings_) out += s + std::string(1, '\0');
    out += strings_.empty() ? std::string(2, '\0') : std::string(1, '\0');
    return out;
  }

 private:
  std::string bytes_;
  std::vector<std::string> strings_;
};

// A memory device of `size_word` (MiB, or 0x7FFF with `extended_mib`).
inline SmbiosStructure memory_device(std::string slot, std::string part, std::uint16_t size_word,
                                     std::uint32_t extended_mib = 0) {
  SmbiosStructure s(17, 0x28);
  s.word(0x0C, size_word).text(0x10, std::move(slot)).text(0x11, "BANK 0").byte(0x12, 26).word(0x15, 3200);
  s.text(0x17, "Kingston").text(0x1A, std::move(part)).dword(0x1C, extended_mib).word(0x20, 2933);
  return s;
}

// A table with a processor in "LGA1700", an ECC-less array of 4 slots, two
// populated devices (16 GiB, and 32 GiB through the extended size) and an
// empty one.
inline std::string sample_smbios_table() {
  std::string table;
  table += SmbiosStructure(0, 0x18).text(0x04, "ACME").bytes();
  table += SmbiosStructure(4, 0x30).text(0x04, "LGA1700").bytes();
  table += SmbiosStructure(16, 0x17).byte(0x06, 3).word(0x0D, 4).bytes();
  table += memory_device("DIMM A1", "KF3200C16D4/16GX  ", 0x4000).bytes();
  table += memory_device("DIMM A2", "", 0).bytes();
  table += memory_device("DIMM B1", "M378A4G43AB2", 0x7FFF, 32768).bytes();
  table += SmbiosStructure(127, 4).bytes();
  return table;
}

}  // namespace hardware_test
