#pragma once
// The power and sensor view: the active power profile (power-profiles-daemon,
// else the cpufreq governor), the batteries (UPower, else the kernel's
// power-supply class), the ACPI thermal zones and the hwmon fans.
#include <cstdint>
#include <optional>
#include <string>

#include "native_runtime/system/hardware/sources.h"
#include "native_runtime/system/scripts/script_host.h"

namespace native_runtime::system::hardware {

scripts::ScriptOutcome collect_power_sensors(const SourceReader& reader);

struct BatteryStatus {
  std::int64_t code = 2;
  std::string text = "unknown";
};
// UPower's State (with its WarningLevel while discharging) as the page's
// status: 1 charging 6, 2 discharging 1 "other" (low 4, critical 5), 3 empty
// 5, 4 fully charged 3, 5 pending charge 11, else 2 "unknown".
BatteryStatus battery_status_of(std::uint32_t state, std::uint32_t warning_level);

// Milli-degrees as degrees with one decimal, halves up; none when not above 0.
std::optional<double> degrees_of_millis(std::optional<std::int64_t> millis);

}  // namespace native_runtime::system::hardware
