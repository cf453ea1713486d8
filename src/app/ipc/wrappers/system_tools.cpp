// Wrappers of the commands of the system tools:
// argument keys in reading order, injected values included.
#include "app/ipc/bodies/system_tools.h"

#include "app/ipc/wrapper.h"

namespace app::ipc::wrappers {

// Ties each system tool command to the argument keys it is read with, and holds no logic of its
// own. The hardware queries take no keys, while advanced_taskbar, system_brightness and
// system_settings each take the window and a single request. scanId is the shared thread of
// scan_large_files, cancel_large_file_scan and move_files_to_recycle_bin, so its spelling has to
// stay the same in all three.
PLOVARIX_ASYNC_COMMAND(advanced_taskbar, "window", "request")
PLOVARIX_SYNC_COMMAND(cancel_large_file_scan, "scanId")
PLOVARIX_SYNC_COMMAND(get_cleanup_drive_space, "rootPath")
PLOVARIX_ASYNC_COMMAND(get_cpu_memory_info)
PLOVARIX_ASYNC_COMMAND(get_cpu_memory_live_stats)
PLOVARIX_ASYNC_COMMAND(get_gpu_display_info)
PLOVARIX_ASYNC_COMMAND(get_hardware_overview)
PLOVARIX_ASYNC_COMMAND(get_mainboard_firmware_info)
PLOVARIX_ASYNC_COMMAND(get_network_devices_info)
PLOVARIX_ASYNC_COMMAND(get_power_sensors_info)
PLOVARIX_ASYNC_COMMAND(get_storage_health_info)
PLOVARIX_ASYNC_COMMAND(move_files_to_recycle_bin, "paths", "scanRoot", "scanId")
PLOVARIX_SYNC_COMMAND(open_recycle_bin)
PLOVARIX_ASYNC_COMMAND(scan_large_files, "rootPath", "minSizeMb", "mode", "allowSystemDriveRoot", "scanId")
PLOVARIX_ASYNC_COMMAND(system_brightness, "window", "request")
PLOVARIX_SYNC_COMMAND(system_cleanup_is_admin)
PLOVARIX_SYNC_COMMAND(system_cleanup_relaunch_as_admin, "app")
PLOVARIX_ASYNC_COMMAND(system_cleanup_run, "tier")
PLOVARIX_ASYNC_COMMAND(system_cleanup_scan)
PLOVARIX_ASYNC_COMMAND(system_settings, "window", "request")

}  // namespace app::ipc::wrappers
