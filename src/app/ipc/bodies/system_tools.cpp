// Bodies of the system tools.
#include "app/ipc/bodies/system_tools.h"

PLOVARIX_NOT_BUILT_YET("advanced_taskbar", "cancel_large_file_scan", "get_cleanup_drive_space", "get_cpu_memory_info",
                       "get_cpu_memory_live_stats", "get_gpu_display_info", "get_hardware_overview",
                       "get_mainboard_firmware_info", "get_network_devices_info", "get_power_sensors_info",
                       "get_storage_health_info", "move_files_to_recycle_bin", "open_recycle_bin", "scan_large_files",
                       "system_brightness", "system_cleanup_is_admin", "system_cleanup_relaunch_as_admin",
                       "system_cleanup_run", "system_cleanup_scan", "system_settings")

namespace app::ipc::bodies {

base::Result<TaskbarStatus> advanced_taskbar(const CallingWindow&, const args::TaskbarRequest&) {
  return not_built("advanced_taskbar");
}

base::Status cancel_large_file_scan(const std::string&) { return not_built("cancel_large_file_scan"); }

base::Result<CleanupDriveSpace> get_cleanup_drive_space(const std::string&) {
  return not_built("get_cleanup_drive_space");
}

base::Result<payload::Json> get_cpu_memory_info() { return not_built("get_cpu_memory_info"); }

base::Result<payload::Json> get_cpu_memory_live_stats() { return not_built("get_cpu_memory_live_stats"); }

base::Result<payload::Json> get_gpu_display_info() { return not_built("get_gpu_display_info"); }

base::Result<payload::Json> get_hardware_overview() { return not_built("get_hardware_overview"); }

base::Result<payload::Json> get_mainboard_firmware_info() { return not_built("get_mainboard_firmware_info"); }

base::Result<payload::Json> get_network_devices_info() { return not_built("get_network_devices_info"); }

base::Result<payload::Json> get_power_sensors_info() { return not_built("get_power_sensors_info"); }

base::Result<payload::Json> get_storage_health_info() { return not_built("get_storage_health_info"); }

base::Result<RecycleBinResult> move_files_to_recycle_bin(const std::vector<std::string>&,
                                                         const std::optional<std::string>&, const std::string&) {
  return not_built("move_files_to_recycle_bin");
}

base::Status open_recycle_bin() { return not_built("open_recycle_bin"); }

base::Result<LargeFileScanResult> scan_large_files(const std::string&, const std::optional<std::uint64_t>&,
                                                   const std::optional<std::string>&, const std::optional<bool>&,
                                                   const std::string&) {
  return not_built("scan_large_files");
}

base::Result<std::vector<BrightnessScreen>> system_brightness(const CallingWindow&, const args::BrightnessRequest&) {
  return not_built("system_brightness");
}

base::Result<bool> system_cleanup_is_admin() { return not_built("system_cleanup_is_admin"); }

base::Result<bool> system_cleanup_relaunch_as_admin(shell::AppHandle&) {
  return not_built("system_cleanup_relaunch_as_admin");
}

base::Result<CleanupRunResult> system_cleanup_run(const std::string&) { return not_built("system_cleanup_run"); }

base::Result<CleanupScanResult> system_cleanup_scan() { return not_built("system_cleanup_scan"); }

base::Result<SystemSettingsState> system_settings(const CallingWindow&, const args::SystemSettingsRequest&) {
  return not_built("system_settings");
}

}  // namespace app::ipc::bodies
