#pragma once
// Bodies of the commands of the system tools. The command wrappers read the
// arguments and call these; each returns its answer or an error text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/argument_records.h"
#include "app/ipc/bodies/common_answers.h"
#include "app/ipc/body_types.h"
#include "base/result.h"
#include "native_runtime/core/recycle/recycle.h"
#include "native_runtime/system/cleanup/records.h"
#include "native_runtime/system/large_files/large_file_scan.h"
#include "native_runtime/system/scripts/drive_space.h"
#include "native_runtime/system/scripts/runners.h"
#include "native_runtime/system_settings/brightness/brightness.h"
#include "native_runtime/system_settings/records/records.h"
#include "native_runtime/system_settings/taskbar/taskbar.h"
#include "payload/json.h"
#include "payload/record.h"
#include "payload/write.h"

namespace os {
class Env;
}
namespace app::services {
struct DesktopServices;
}

namespace app::ipc::bodies {

using CleanupDriveSpace = ::native_runtime::system::scripts::CleanupDriveSpace;
using RecycleMoveResult = ::native_runtime::core::recycle::RecycleMoveResult;
using LargeFileScanResult = ::native_runtime::system::large_files::LargeFileScanResult;
using CleanupRunResult = ::native_runtime::system::cleanup::CleanupRunResult;
using CleanupScanResult = ::native_runtime::system::cleanup::CleanupScanResult;
using SystemSettings = ::native_runtime::system_settings::Settings;
// The hardware views keep their members in the order the collectors print them.
using HardwareJson = ::native_runtime::system::scripts::HardwareJson;

struct TaskbarStatus {
  bool supported = false;
  std::optional<std::string> style;
};

using BrightnessScreen = ::native_runtime::system_settings::brightness::Screen;


// Unsupported on this system; only the main window may ask.
base::Result<TaskbarStatus> advanced_taskbar(const CallingWindow& window, const args::TaskbarRequest& request);
// Null whatever happened.
base::Status cancel_large_file_scan(os::Env& env, const std::string& scan_id);
// The record of a local mount point, null for any other text.
base::Result<std::optional<CleanupDriveSpace>> get_cleanup_drive_space(os::Env& env, const std::string& root_path);
base::Result<HardwareJson> get_cpu_memory_info(shell::AppHandle& app);
base::Result<HardwareJson> get_cpu_memory_live_stats(shell::AppHandle& app);
base::Result<HardwareJson> get_gpu_display_info(shell::AppHandle& app);
base::Result<HardwareJson> get_hardware_overview(shell::AppHandle& app);
base::Result<HardwareJson> get_mainboard_firmware_info(shell::AppHandle& app);
base::Result<HardwareJson> get_network_devices_info(shell::AppHandle& app);
base::Result<HardwareJson> get_power_sensors_info(shell::AppHandle& app);
base::Result<HardwareJson> get_storage_health_info(shell::AppHandle& app);
// Commands that change the user's files or relaunch the program answer only
// the main window ("forbidden" for every other).
base::Result<RecycleMoveResult> move_files_to_recycle_bin(shell::AppHandle& app, const CallingWindow& window,
                                                          const std::vector<std::string>& paths,
                                                          const std::optional<std::string>& scan_root,
                                                          const std::string& scan_id);
// The Trash in the desktop's file manager, over the session bus.
base::Status open_recycle_bin(os::Env& env);
base::Result<LargeFileScanResult> scan_large_files(shell::AppHandle& app, const std::string& root_path,
                                                   const std::optional<std::uint64_t>& min_size_mb,
                                                   const std::optional<std::string>& mode,
                                                   const std::optional<bool>& allow_system_drive_root,
                                                   const std::string& scan_id);
// Only the main window may ask; every other window gets "forbidden".
base::Result<std::vector<BrightnessScreen>> system_brightness(shell::AppHandle& app, const CallingWindow& window,
                                                              const args::BrightnessRequest& request);
base::Result<bool> system_cleanup_is_admin();
base::Result<bool> system_cleanup_relaunch_as_admin(shell::AppHandle& app, const CallingWindow& window);
base::Result<CleanupRunResult> system_cleanup_run(shell::AppHandle& app, const CallingWindow& window,
                                                  const std::string& tier);
base::Result<CleanupScanResult> system_cleanup_scan(shell::AppHandle& app);

// The exit steps that revert a pending display preview and end a running keep-awake.
void install_system_tools_services(::app::services::DesktopServices& services);
// Only the main window may ask; every other window gets "forbidden".
base::Result<SystemSettings> system_settings(shell::AppHandle& app, const CallingWindow& window,
                                             const args::SystemSettingsRequest& request);

}  // namespace app::ipc::bodies

// The hardware views are written member by member in their own order; the
// values themselves by the payload writer.
template <>
struct payload::Writer<app::ipc::bodies::HardwareJson> {
  static void write(std::string& out, const app::ipc::bodies::HardwareJson& value);
};

template <>
struct payload::RecordTraits<app::ipc::bodies::TaskbarStatus> {
  static constexpr std::string_view name = "TaskbarStatus";
  static constexpr auto fields = std::tuple{payload::field("supported", &app::ipc::bodies::TaskbarStatus::supported),
                                            payload::field("style", &app::ipc::bodies::TaskbarStatus::style)};
};
