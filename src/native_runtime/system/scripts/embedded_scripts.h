#pragma once
// The scripts the system tools were written against, each named by an id.
// Linux has no PowerShell, so no script text is ever run: the host answers
// an id with its native collector (script_host.h). The texts stay beside
// their ids as the statement of what each collector must answer, and the
// hardware runner still applies its text step to them.
//
// Scripts whose text the program does not carry (the hardware views, which
// are specified by what they print) have an id and an empty text.
#include <span>
#include <string>
#include <string_view>

namespace native_runtime::system::scripts {

// Drive space: one drive's size and free space as {drive, free_bytes,
// total_bytes}; "<letter>" stands for the drive letter.
inline constexpr std::string_view kDriveSpaceScript = "drive_space";
// The clean-up's high tier: three measurements printing a byte count, and
// three actions whose output is ignored; "<drive>" stands for the system
// drive.
inline constexpr std::string_view kHibernationSizeScript = "hibernation_size";
inline constexpr std::string_view kHibernationOffScript = "hibernation_off";
inline constexpr std::string_view kRestorePointsSizeScript = "restore_points_size";
inline constexpr std::string_view kRestorePointsDeleteScript = "restore_points_delete";
inline constexpr std::string_view kRecycleBinSizeScript = "recycle_bin_size";
inline constexpr std::string_view kRecycleBinClearScript = "recycle_bin_clear";
// The graphics adapters and monitors ({gpus, monitors}).
inline constexpr std::string_view kGpuDisplayScript = "gpu_display";
// The hardware views, each one JSON object through the hardware runner.
inline constexpr std::string_view kHardwareOverviewScript = "hardware_overview";
inline constexpr std::string_view kCpuMemoryScript = "cpu_memory";
inline constexpr std::string_view kCpuMemoryLiveScript = "cpu_memory_live";
inline constexpr std::string_view kMainboardFirmwareScript = "mainboard_firmware";
inline constexpr std::string_view kStorageHealthScript = "storage_health";
inline constexpr std::string_view kNetworkDevicesScript = "network_devices";
inline constexpr std::string_view kPowerSensorsScript = "power_sensors";

struct EmbeddedScript {
  std::string_view id;
  std::string_view text;
};

// Every id above, in this order.
std::span<const EmbeddedScript> embedded_scripts();
// The script of `id`; none for an id the program does not know.
const EmbeddedScript* find_embedded_script(std::string_view id);

// `text` with every `placeholder` replaced by `value`.
std::string fill_placeholder(std::string_view text, std::string_view placeholder, std::string_view value);

}  // namespace native_runtime::system::scripts
