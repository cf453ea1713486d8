#pragma once
// The network and device view: the network adapters from NetworkManager
// (else /sys/class/net), and the Bluetooth, sound, USB and camera devices
// from sysfs and /proc/asound, each list grouped.
#include <cstdint>
#include <string>
#include <string_view>

#include "native_runtime/system/hardware/sources.h"
#include "native_runtime/system/scripts/script_host.h"

namespace native_runtime::system::hardware {

scripts::ScriptOutcome collect_network_devices(const SourceReader& reader);

// Mb/s as the adapters list shows it: "100 Mbps", "1 Gbps", "2.5 Gbps"; ""
// for 0 (unknown).
std::string link_speed_text(std::uint64_t mbps);

// Whether a Bluetooth device's name is one of the stack's own entries
// (services, profiles, enumerators, RFCOMM), which the list leaves out.
bool is_bluetooth_stack_entry(std::string_view name);

}  // namespace native_runtime::system::hardware
