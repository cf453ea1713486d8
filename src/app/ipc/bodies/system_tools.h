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
#include "payload/json.h"
#include "payload/record.h"

namespace app::ipc::bodies {

struct TaskbarStatus {
  bool supported = false;
  std::optional<std::string> style;
};

struct RecycleBinResult {
  std::uint64_t requested = 0;
  std::uint64_t moved = 0;
  std::uint64_t failed = 0;
  std::uint64_t freed_bytes = 0;
};

struct LargeFileScanResult {
  std::string scan_id;
  std::string policy_version;
  std::uint64_t elapsed_ms = 0;
  bool truncated = false;
  std::string root_path;
  std::uint64_t min_size_bytes = 0;
  std::string mode;
  std::uint64_t scanned_files = 0;
  std::uint64_t skipped_dirs = 0;
  std::uint64_t protected_dirs = 0;
  std::uint64_t protected_files = 0;
  std::uint64_t denied_dirs = 0;
  CleanupDriveSpace drive_space;
  payload::Json candidates;
};

struct BrightnessScreen {
  std::string id;
  std::uint32_t value = 0;
  std::vector<std::uint32_t> levels;
};

struct CleanupRunItem {
  std::string rule_id;
  std::string path;
  bool ok = false;
  std::uint64_t freed_bytes = 0;
  std::optional<std::string> error;
};

struct CleanupRunResult {
  std::string tier;
  std::uint64_t total_bytes = 0;
  std::uint64_t freed_bytes = 0;
  std::uint64_t failed_count = 0;
  std::vector<CleanupRunItem> items;
};

struct CleanupScanResult {
  std::string system_drive;
  bool is_admin = false;
  payload::Json tiers;
};

struct SystemSettingsState {
  bool supported = false;
  std::optional<std::uint32_t> volume;
  std::optional<bool> muted;
  std::optional<std::uint32_t> mouse_speed;
  std::optional<bool> transparency;
  payload::Json power;
  std::optional<std::uint32_t> double_click;
  std::optional<std::uint32_t> wheel;
  payload::Json balance;
  payload::Json awake;
  payload::Json displays;
  payload::Json display_preview;
};

base::Result<TaskbarStatus> advanced_taskbar(const CallingWindow& window, const args::TaskbarRequest& request);
base::Status cancel_large_file_scan(const std::string& scan_id);
base::Result<CleanupDriveSpace> get_cleanup_drive_space(const std::string& root_path);
base::Result<payload::Json> get_cpu_memory_info();
base::Result<payload::Json> get_cpu_memory_live_stats();
base::Result<payload::Json> get_gpu_display_info();
base::Result<payload::Json> get_hardware_overview();
base::Result<payload::Json> get_mainboard_firmware_info();
base::Result<payload::Json> get_network_devices_info();
base::Result<payload::Json> get_power_sensors_info();
base::Result<payload::Json> get_storage_health_info();
base::Result<RecycleBinResult> move_files_to_recycle_bin(const std::vector<std::string>& paths,
                                                         const std::optional<std::string>& scan_root,
                                                         const std::string& scan_id);
base::Status open_recycle_bin();
base::Result<LargeFileScanResult> scan_large_files(const std::string& root_path,
                                                   const std::optional<std::uint64_t>& min_size_mb,
                                                   const std::optional<std::string>& mode,
                                                   const std::optional<bool>& allow_system_drive_root,
                                                   const std::string& scan_id);
base::Result<std::vector<BrightnessScreen>> system_brightness(const CallingWindow& window,
                                                              const args::BrightnessRequest& request);
base::Result<bool> system_cleanup_is_admin();
base::Result<bool> system_cleanup_relaunch_as_admin(shell::AppHandle& app);
base::Result<CleanupRunResult> system_cleanup_run(const std::string& tier);
base::Result<CleanupScanResult> system_cleanup_scan();
base::Result<SystemSettingsState> system_settings(const CallingWindow& window,
                                                  const args::SystemSettingsRequest& request);

}  // namespace app::ipc::bodies

template <>
struct payload::RecordTraits<app::ipc::bodies::TaskbarStatus> {
  static constexpr std::string_view name = "TaskbarStatus";
  static constexpr auto fields = std::tuple{payload::field("supported", &app::ipc::bodies::TaskbarStatus::supported),
                                            payload::field("style", &app::ipc::bodies::TaskbarStatus::style)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::RecycleBinResult> {
  static constexpr std::string_view name = "RecycleBinResult";
  static constexpr auto fields =
      std::tuple{payload::field("requested", &app::ipc::bodies::RecycleBinResult::requested),
                 payload::field("moved", &app::ipc::bodies::RecycleBinResult::moved),
                 payload::field("failed", &app::ipc::bodies::RecycleBinResult::failed),
                 payload::field("freed_bytes", &app::ipc::bodies::RecycleBinResult::freed_bytes)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::LargeFileScanResult> {
  static constexpr std::string_view name = "LargeFileScanResult";
  static constexpr auto fields =
      std::tuple{payload::field("scan_id", &app::ipc::bodies::LargeFileScanResult::scan_id),
                 payload::field("policy_version", &app::ipc::bodies::LargeFileScanResult::policy_version),
                 payload::field("elapsed_ms", &app::ipc::bodies::LargeFileScanResult::elapsed_ms),
                 payload::field("truncated", &app::ipc::bodies::LargeFileScanResult::truncated),
                 payload::field("root_path", &app::ipc::bodies::LargeFileScanResult::root_path),
                 payload::field("min_size_bytes", &app::ipc::bodies::LargeFileScanResult::min_size_bytes),
                 payload::field("mode", &app::ipc::bodies::LargeFileScanResult::mode),
                 payload::field("scanned_files", &app::ipc::bodies::LargeFileScanResult::scanned_files),
                 payload::field("skipped_dirs", &app::ipc::bodies::LargeFileScanResult::skipped_dirs),
                 payload::field("protected_dirs", &app::ipc::bodies::LargeFileScanResult::protected_dirs),
                 payload::field("protected_files", &app::ipc::bodies::LargeFileScanResult::protected_files),
                 payload::field("denied_dirs", &app::ipc::bodies::LargeFileScanResult::denied_dirs),
                 payload::field("drive_space", &app::ipc::bodies::LargeFileScanResult::drive_space),
                 payload::field("candidates", &app::ipc::bodies::LargeFileScanResult::candidates)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::BrightnessScreen> {
  static constexpr std::string_view name = "Screen";
  static constexpr auto fields = std::tuple{payload::field("id", &app::ipc::bodies::BrightnessScreen::id),
                                            payload::field("value", &app::ipc::bodies::BrightnessScreen::value),
                                            payload::field("levels", &app::ipc::bodies::BrightnessScreen::levels)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::CleanupRunItem> {
  static constexpr std::string_view name = "CleanupRunItem";
  static constexpr auto fields =
      std::tuple{payload::field("rule_id", &app::ipc::bodies::CleanupRunItem::rule_id),
                 payload::field("path", &app::ipc::bodies::CleanupRunItem::path),
                 payload::field("ok", &app::ipc::bodies::CleanupRunItem::ok),
                 payload::field("freed_bytes", &app::ipc::bodies::CleanupRunItem::freed_bytes),
                 payload::field("error", &app::ipc::bodies::CleanupRunItem::error)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::CleanupRunResult> {
  static constexpr std::string_view name = "CleanupRunResult";
  static constexpr auto fields =
      std::tuple{payload::field("tier", &app::ipc::bodies::CleanupRunResult::tier),
                 payload::field("total_bytes", &app::ipc::bodies::CleanupRunResult::total_bytes),
                 payload::field("freed_bytes", &app::ipc::bodies::CleanupRunResult::freed_bytes),
                 payload::field("failed_count", &app::ipc::bodies::CleanupRunResult::failed_count),
                 payload::field("items", &app::ipc::bodies::CleanupRunResult::items)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::CleanupScanResult> {
  static constexpr std::string_view name = "CleanupScanResult";
  static constexpr auto fields =
      std::tuple{payload::field("system_drive", &app::ipc::bodies::CleanupScanResult::system_drive),
                 payload::field("is_admin", &app::ipc::bodies::CleanupScanResult::is_admin),
                 payload::field("tiers", &app::ipc::bodies::CleanupScanResult::tiers)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::SystemSettingsState> {
  static constexpr std::string_view name = "SystemSettingsState";
  static constexpr auto fields =
      std::tuple{payload::field("supported", &app::ipc::bodies::SystemSettingsState::supported),
                 payload::field("volume", &app::ipc::bodies::SystemSettingsState::volume),
                 payload::field("muted", &app::ipc::bodies::SystemSettingsState::muted),
                 payload::field("mouseSpeed", &app::ipc::bodies::SystemSettingsState::mouse_speed),
                 payload::field("transparency", &app::ipc::bodies::SystemSettingsState::transparency),
                 payload::field("power", &app::ipc::bodies::SystemSettingsState::power),
                 payload::field("doubleClick", &app::ipc::bodies::SystemSettingsState::double_click),
                 payload::field("wheel", &app::ipc::bodies::SystemSettingsState::wheel),
                 payload::field("balance", &app::ipc::bodies::SystemSettingsState::balance),
                 payload::field("awake", &app::ipc::bodies::SystemSettingsState::awake),
                 payload::field("displays", &app::ipc::bodies::SystemSettingsState::displays),
                 payload::field("displayPreview", &app::ipc::bodies::SystemSettingsState::display_preview)};
};
