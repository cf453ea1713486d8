#pragma once
// The native collectors of the hardware scripts. Each prints its view's
// object as compact JSON with the members in the page's order and records,
// per class the script asked for ("root\cimv2:Win32_BIOS", ...), which
// Linux source answered: "sysfs", "procfs", "os-release", "smbios",
// "upower" or "unavailable". A source that cannot be read leaves its
// members at their defaults ("" , 0, false, null or []); no source fails a
// view. Each collector runs under the sources' time limit.
//
//   overview        DMI identity, os-release, cpuinfo, meminfo, DRM cards,
//                   /sys/block, local block-device mounts, firmware, battery
//   cpu and memory  cpuinfo, cpufreq, the cache folders, SMBIOS types 4,
//                   16 and 17, meminfo and the live figures
//   live stats      two /proc/stat samples a gap apart, meminfo
//   mainboard       DMI board, BIOS and chassis, the SMBIOS entry point,
//                   firmware, the PCI functions grouped
//   power, sensors  power-profiles-daemon or the cpufreq governor, UPower or
//                   the power-supply class, thermal zones, hwmon fans
//                   (power_sensors.h)
//   storage, health /sys/block, the devices' first sectors, smartctl, the
//                   volumes (storage.h)
//   network, devices NetworkManager or /sys/class/net, Bluetooth, sound, USB
//                   and camera devices (network_devices.h)
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native_runtime/system/hardware/sources.h"
#include "native_runtime/system/scripts/runners.h"
#include "native_runtime/system/scripts/script_host.h"

namespace native_runtime::system::hardware {

// Registers the collectors under their script ids.
void register_hardware_collectors(scripts::CollectorRegistry& registry, HardwareSources sources = {});

// The collectors' work without the time limit.
scripts::ScriptOutcome collect_overview(const SourceReader& reader);
scripts::ScriptOutcome collect_cpu_memory(const SourceReader& reader);
scripts::ScriptOutcome collect_cpu_memory_live(const SourceReader& reader);
scripts::ScriptOutcome collect_mainboard_firmware(const SourceReader& reader);

// The disks of /sys/block, by name: no loop, RAM, compressed-RAM,
// device-mapper, software-RAID or optical devices.
std::vector<std::string> physical_disk_names(const SourceReader& reader);

// The local block-device mounts of <root>/proc/self/mountinfo in table
// order, one per mount point (the one on top), with statvfs's size and what
// a user may still fill; none when the table cannot be read.
struct Volume {
  std::string mount_point;
  std::string type;
  std::uint64_t size = 0;
  std::uint64_t free = 0;
};
std::optional<std::vector<Volume>> local_volumes(const SourceReader& reader);

}  // namespace native_runtime::system::hardware
