#pragma once
// The hardware page's eight views as its commands run them: the script and
// the title handed to the hardware runner, and the prefix of a worker that
// failed. The GPU view runs the graphics inspection, which names its own
// title.
#include <string_view>

#include "base/result.h"
#include "native_runtime/system/scripts/embedded_scripts.h"
#include "native_runtime/system/scripts/runners.h"

namespace native_runtime::system::hardware {

struct HardwareView {
  std::string_view script;
  std::string_view label;
  std::string_view worker_failed;
};

inline constexpr HardwareView kOverviewView{scripts::kHardwareOverviewScript, "Windows hardware inspection",
                                            "Hardware inspection worker failed: "};
inline constexpr HardwareView kCpuMemoryView{scripts::kCpuMemoryScript, "CPU and memory inspection",
                                             "CPU and memory inspection worker failed: "};
inline constexpr HardwareView kCpuMemoryLiveView{scripts::kCpuMemoryLiveScript, "CPU and memory live stats",
                                                 "CPU and memory live stats worker failed: "};
inline constexpr HardwareView kGpuDisplayView{scripts::kGpuDisplayScript, "GPU and display inspection",
                                              "GPU and display inspection worker failed: "};
inline constexpr HardwareView kMainboardFirmwareView{scripts::kMainboardFirmwareScript,
                                                     "Mainboard and firmware inspection",
                                                     "Mainboard and firmware inspection worker failed: "};
inline constexpr HardwareView kStorageHealthView{scripts::kStorageHealthScript, "Storage and health inspection",
                                                 "Storage and health inspection worker failed: "};
inline constexpr HardwareView kNetworkDevicesView{scripts::kNetworkDevicesScript, "Network and device inspection",
                                                  "Network and device inspection worker failed: "};
inline constexpr HardwareView kPowerSensorsView{scripts::kPowerSensorsScript, "Power and sensor inspection",
                                                "Power and sensor inspection worker failed: "};

// The view's script through run_hardware_powershell with its title.
base::Result<scripts::HardwareJson> inspect_hardware(scripts::ScriptHost& host, const HardwareView& view);

}  // namespace native_runtime::system::hardware
