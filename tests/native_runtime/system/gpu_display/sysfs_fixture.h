#pragma once
// A machine's DRM devices, pci.ids and kernel release under a root folder
// made by the test, and EDID blocks with their size and checksum.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/edid_block.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace gpu_test {

namespace fs = std::filesystem;

// A base block of `maker` and `product` named `name`, `w` x `h` cm.
inline std::string edid(const char maker[3], std::uint16_t product, const std::string& name, int w, int h) {
  std::string b = test_support::edid_block(maker, product, 1, name);
  b[21] = static_cast<char>(w);
  b[22] = static_cast<char>(h);
  unsigned sum = 0;
  for (int i = 0; i < 127; ++i) sum += static_cast<unsigned char>(b[i]);
  b[127] = static_cast<char>((256 - sum % 256) % 256);
  return b;
}

inline constexpr char kPciIds[] =
    "# a few lines of the list\n"
    "\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t73a5  Navi 21 [Radeon RX 6950 XT]\n"
    "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
    "\t\t1002 0e3a  Radeon RX 6900 XT\n"
    "1235  Other maker\n"
    "\t5678  Not the 1234 device\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

class Sysfs {
 public:
  Sysfs() {
    put("usr/share/misc/pci.ids", kPciIds);
    put("proc/sys/kernel/osrelease", "6.1.0-test\n");
    fs::create_directories(drm());
  }
  const fs::path& root() const { return dir_.path(); }
  fs::path drm() const { return root() / "sys/class/drm"; }

  void put(const fs::path& relative, std::string_view text) {
    const fs::path path = root() / relative;
    fs::create_directories(path.parent_path());
    test_support::write_text(path, text);
  }
  // card<n> on a PCI function with `vendor`:`device` ("0x1002").
  void pci_card(int n, const char* vendor, const char* device, std::optional<std::string> version = std::nullopt) {
    const std::string card = "sys/class/drm/card" + std::to_string(n) + "/device/";
    put(card + "uevent", "DRIVER=amdgpu\nPCI_CLASS=30000\nPCI_ID=1002:73BF\nPCI_SLOT_NAME=0000:03:00.0\n");
    put(card + "vendor", std::string(vendor) + "\n");
    put(card + "device", std::string(device) + "\n");
    if (version) put(card + "driver/module/version", *version + "\n");
  }
  void connector(const std::string& name, const std::string& status, const std::string& edid_bytes) {
    put("sys/class/drm/" + name + "/status", status + "\n");
    put("sys/class/drm/" + name + "/edid", edid_bytes);
  }

 private:
  test_support::TempDir dir_{"gpu"};
};

}  // namespace gpu_test
