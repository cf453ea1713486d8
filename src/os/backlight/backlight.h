#pragma once
// The kernel's backlight devices (<root>/sys/class/backlight/<name>, each
// with "brightness" and "max_brightness"); the root is "/" but for tests.
// A level is set through logind, which lets the active session's user set
// it, and written into "brightness" directly only when logind refuses.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace os {
class Env;
}

namespace os::backlight {

struct Device {
  std::string name;
  std::uint32_t brightness = 0;
  std::uint32_t max_brightness = 0;  // above 0
};

// Sorted by name; a device whose files cannot be read, or whose maximum is
// 0, is left out. No backlight folder is no device; a folder that cannot be
// listed fails.
base::Result<std::vector<Device>> list_devices(Env& env, const std::filesystem::path& root);

// Sets `device` to `value` (at most its maximum).
base::Status set_brightness(Env& env, const std::filesystem::path& root, std::string_view device,
                            std::uint32_t value);

}  // namespace os::backlight
