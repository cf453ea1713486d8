#pragma once
// NetworkManager's devices on the system bus of the Env, for the hardware
// page's network adapters. Every call is bounded.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace os {
class Env;
}

namespace os::power {

struct NetworkDevice {
  std::string interface;
  std::string driver;
  std::uint32_t state = 0;  // 100: activated
  bool real = true;         // false for a device NetworkManager only plans
  std::string udi;
  // Mb/s: the wired Speed, or the wireless Bitrate (kb/s) / 1000; 0 unknown.
  std::uint64_t speed_mbps = 0;
};

// None when NetworkManager does not answer.
std::optional<std::vector<NetworkDevice>> read_network_devices(const Env& env);

}  // namespace os::power
