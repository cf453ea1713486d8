#pragma once
// The storage and health view: the disks of /sys/block with their bus,
// media, partition style (read from the device's first two sectors) and,
// where smartctl answers, their SMART health; and the local block-device
// volumes. The view records no sources.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native_runtime/system/hardware/sources.h"
#include "native_runtime/system/scripts/script_host.h"

namespace native_runtime::system::hardware {

scripts::ScriptOutcome collect_storage_health(const SourceReader& reader);

// "GPT" for the "EFI PART" header in sector 1, "MBR" for the 0x55AA
// signature of sector 0, else "RAW".
std::string partition_style_of(std::string_view first_sectors);

// The bus a block device hangs on, from its resolved sysfs path.
std::string bus_type_of(std::string_view device_path);

// What `smartctl --json --all` says of a drive; each figure none when the
// report lacks it.
struct SmartReport {
  std::optional<bool> passed;
  std::optional<std::int64_t> temperature_c;
  std::optional<std::int64_t> wear_percent;
  std::optional<std::int64_t> power_on_hours;
  std::optional<std::int64_t> media_errors;
};
// None when the text is no JSON object.
std::optional<SmartReport> read_smartctl_report(std::string_view json);

}  // namespace native_runtime::system::hardware
