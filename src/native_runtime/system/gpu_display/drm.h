#pragma once
// The kernel's DRM devices as sysfs shows them under a root ("/" but for
// tests): <root>/sys/class/drm/card<N> for each card, whose "device" is the
// bus device (a PCI function, or a platform device of a virtual driver), and
// card<N>-<type>-<n> for each of its connectors with "status" and "edid".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::system::gpu_display {

struct DrmCard {
  std::string name;  // "card0"
  bool pci = false;
  std::uint16_t vendor_id = 0;
  std::uint16_t device_id = 0;
  std::string driver;  // the bound driver's name, "" when unknown
  std::optional<std::string> module_version;
  // What the driver reports (amdgpu does); 0 otherwise.
  std::uint64_t vram_bytes = 0;
  std::uint64_t gtt_bytes = 0;
};

struct DrmConnector {
  std::string name;  // "card0-HDMI-A-1"
  std::string type;  // "HDMI-A"
  bool connected = false;
  std::string edid;  // empty when the file is empty or unreadable
};

struct DrmDevices {
  std::vector<DrmCard> cards;  // by card number
  std::vector<DrmConnector> connectors;  // by card number, then name
};

// Fails with the system's text when the DRM class folder cannot be listed
// (no driver at all); a card or connector whose files cannot be read gives
// its defaults.
base::Result<DrmDevices> read_drm_devices(os::Env& env, const std::filesystem::path& root);

// <root>/proc/sys/kernel/osrelease, trimmed; "" when unreadable.
std::string kernel_release(os::Env& env, const std::filesystem::path& root);

// A connector type as the Windows output technology number: VGA 0, S-Video
// 1, composite 2, component 3, DVI 4, HDMI 5, LVDS 6, DisplayPort 10, eDP
// 11, DSI 0x80000000 (internal); -1 for any other.
std::int64_t connection_code(std::string_view connector_type);

}  // namespace native_runtime::system::gpu_display
