// Bodies of the system tools.
#include "app/ipc/bodies/system_tools.h"

#include <mutex>

#include "app/ipc/blocking.h"
#include "app/ipc/bodies/system_scripts.h"
#include "app/services/services.h"
#include "app/services/tool_services.h"
#include "base/seams.h"
#include "native_runtime/system/cleanup/high_tier.h"
#include "native_runtime/system/cleanup/tier_walk.h"
#include "native_runtime/system/cleanup_sessions/scan_session_table.h"
#include "native_runtime/system/elevation/elevation.h"
#include "native_runtime/system/gpu_display/gpu_display.h"
#include "native_runtime/system/hardware/views.h"
#include "native_runtime/system_settings/command/command.h"
#include "os/file_manager.h"
#include "shell/app.h"

// Objects member by member in the collectors' order; scalars as the payload
// writer writes them.
void payload::Writer<app::ipc::bodies::HardwareJson>::write(std::string& out,
                                                            const app::ipc::bodies::HardwareJson& value) {
  // Walks the value itself instead of converting it whole, so members come out in their stored
  // order: an object holding b and then a is written with b first, at every depth.
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      // The comma goes before each member but the first, so there is no trailing one and an empty
      // object gives just the two braces.
      if (!first) out += ',';
      first = false;
      payload::write_string(out, it.key());
      out += ':';
      write(out, it.value());
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      write(out, value[i]);
    }
    out += ']';
  } else {
    // Objects and arrays never reach this line, so the conversion to payload::Json has no member
    // order to lose.
    payload::write_value(out, payload::Json(value));
  }
}

namespace app::ipc::bodies {

namespace elevation = ::native_runtime::system::elevation;
namespace cleanup = ::native_runtime::system::cleanup;
namespace cleanup_sessions = ::native_runtime::system::cleanup_sessions;
namespace large_files = ::native_runtime::system::large_files;
namespace recycle = ::native_runtime::core::recycle;
using ::native_runtime::core::scan_sessions::ScanSession;

namespace {

// Tests: the large-file scans of this process run with these hooks.
base::Seam<large_files::LargeFileScanHooks> scan_hooks{"system-tools.large-file-scan-hooks", {}};

// Returns a copy, so a scan keeps the hooks it started with even if the seam is changed while it
// runs.
large_files::LargeFileScanHooks current_scan_hooks() { return scan_hooks.get(); }

// These prefixes mark failures of the worker itself. An error that the job returns goes back
// without one, so the two kinds can be told apart in the answer.
constexpr std::string_view kScanWorkerFailed = "Large file scan worker failed: ";
constexpr std::string_view kRecycleWorkerFailed = "Recycle bin worker failed: ";
constexpr std::string_view kCleanupScanWorkerFailed = "System cleanup scan worker failed: ";
constexpr std::string_view kCleanupWorkerFailed = "System cleanup worker failed: ";

}  // namespace

base::Result<TaskbarStatus> advanced_taskbar(const CallingWindow& window, const args::TaskbarRequest& request) {
  // Checked before run_taskbar_request, so a request from another window is not run at all.
  if (window.label() != ::native_runtime::system_settings::kMainWindow) return base::fail("forbidden");
  const auto state = ::native_runtime::system_settings::taskbar::run_taskbar_request(request);
  // The support check answers before any style exists: the reply's style is null.
  return TaskbarStatus{state.supported, std::nullopt};
}

base::Status cancel_large_file_scan(os::Env& env, const std::string& scan_id) {
  // The answer is ok for any id, including one that has no session, as nothing of the cancel's
  // outcome is passed on.
  cleanup_sessions::cancel_large_file_scan_session(env, scan_id);
  return base::ok();
}

base::Result<std::optional<CleanupDriveSpace>> get_cleanup_drive_space(os::Env& env, const std::string& root_path) {
  // Runs on the calling thread, unlike the hardware views below, which go through the blocking
  // pool.
  auto host = system_script_host(env);
  return ::native_runtime::system::scripts::read_cleanup_drive_space(env, host, root_path);
}

namespace {

namespace hardware = ::native_runtime::system::hardware;

// One view on the blocking pool; a worker that fails answers the view's prefix.
base::Result<HardwareJson> run_hardware_view(shell::AppHandle& app, const hardware::HardwareView& view) {
  os::Env& env = app.env();
  // The job borrows env and view. That holds because run_on_blocking_pool hands back the job's
  // outcome, so this frame is still there while the job runs; a call that did not wait would leave
  // both references dangling.
  auto outcome = run_on_blocking_pool(app.runtime(), [&env, &view] {
    auto host = system_script_host(env);
    return hardware::inspect_hardware(host, view);
  });
  // Two results are nested here. The outer error means the worker failed and gets the view's
  // prefix; the inner result is the view's own answer and is returned unchanged, whether it is a
  // value or an error.
  if (!outcome) return base::fail(std::string(view.worker_failed) + outcome.error());
  return std::move(*outcome);
}

}  // namespace

base::Result<HardwareJson> get_cpu_memory_info(shell::AppHandle& app) {
  return run_hardware_view(app, hardware::kCpuMemoryView);
}

base::Result<HardwareJson> get_cpu_memory_live_stats(shell::AppHandle& app) {
  return run_hardware_view(app, hardware::kCpuMemoryLiveView);
}

// Does not use run_hardware_view, because this collector needs the Env besides the host. Only the
// failure prefix is taken from the matching view.
base::Result<HardwareJson> get_gpu_display_info(shell::AppHandle& app) {
  os::Env& env = app.env();
  auto outcome = run_on_blocking_pool(app.runtime(), [&env] {
    auto host = system_script_host(env);
    return ::native_runtime::system::gpu_display::collect_gpu_display_info(env, host);
  });
  if (!outcome) return base::fail(std::string(hardware::kGpuDisplayView.worker_failed) + outcome.error());
  return std::move(*outcome);
}

base::Result<HardwareJson> get_hardware_overview(shell::AppHandle& app) {
  return run_hardware_view(app, hardware::kOverviewView);
}

base::Result<HardwareJson> get_mainboard_firmware_info(shell::AppHandle& app) {
  return run_hardware_view(app, hardware::kMainboardFirmwareView);
}

base::Result<HardwareJson> get_network_devices_info(shell::AppHandle& app) {
  return run_hardware_view(app, hardware::kNetworkDevicesView);
}

base::Result<HardwareJson> get_power_sensors_info(shell::AppHandle& app) {
  return run_hardware_view(app, hardware::kPowerSensorsView);
}

base::Result<HardwareJson> get_storage_health_info(shell::AppHandle& app) {
  return run_hardware_view(app, hardware::kStorageHealthView);
}

// The session found is held until the move ends; a move never changes it.
base::Result<RecycleMoveResult> move_files_to_recycle_bin(shell::AppHandle& app, const CallingWindow& window,
                                                          const std::vector<std::string>& paths,
                                                          const std::optional<std::string>& scan_root,
                                                          const std::string& scan_id) {
  if (!is_main_window(window)) return forbidden();
  // The scan id has to pass this check before a job is started, so a refused id moves no file.
  auto session = cleanup_sessions::check_recycle_scan_session(scan_id);
  if (!session) return std::unexpected(session.error());
  os::Env& env = app.env();
  auto outcome = run_on_blocking_pool(app.runtime(), [&env, &paths, &scan_root, held = *session] {
    // The view points into scan_root, which the caller keeps alive while this call waits. An
    // absent scan_root stays absent and does not become an empty path.
    const std::optional<std::string_view> root = scan_root ? std::optional<std::string_view>(*scan_root) : std::nullopt;
    return recycle::recycle_files_in_scope(env, paths, root, *held, recycle::user_trash_move(env));
  });
  if (!outcome) return base::fail(std::string(kRecycleWorkerFailed) + outcome.error());
  return std::move(*outcome);
}

base::Status open_recycle_bin(os::Env& env) { return os::show_trash(env); }

base::Result<LargeFileScanResult> scan_large_files(shell::AppHandle& app, const std::string& root_path,
                                                   const std::optional<std::uint64_t>& min_size_mb,
                                                   const std::optional<std::string>& mode,
                                                   const std::optional<bool>& allow_system_drive_root,
                                                   const std::string& scan_id) {
  os::Env& env = app.env();
  // Opened before the worker starts, so that a cancel sent with the same id during the scan has a
  // session to act on.
  auto session = cleanup_sessions::open_large_file_scan_session(env, scan_id);
  if (!session) return std::unexpected(session.error());
  // A missing allow_system_drive_root counts as false. The size and mode stay optional and are
  // passed on as they came, so their defaults are not decided here.
  const large_files::LargeFileScanRequest request{root_path, min_size_mb, mode, allow_system_drive_root.value_or(false)};
  auto outcome = run_on_blocking_pool(app.runtime(), [&env, &request, held = *session, hooks = current_scan_hooks()] {
    auto host = system_script_host(env);
    return large_files::scan_large_files_worker(env, host, request, *held, hooks);
  });
  // The session is left as it is.
  if (!outcome) return base::fail(std::string(kScanWorkerFailed) + outcome.error());
  // The scan ran but ended with its own error: its session is cancelled here, unlike after a
  // worker failure, and the error goes back without a prefix.
  if (!*outcome) {
    cleanup_sessions::cancel_large_file_scan_session(env, scan_id);
    return std::unexpected(outcome->error());
  }
  ScanSession& live = **session;
  // Checked again after the worker has ended, because a cancel or the expiry may come while it
  // finishes. The files found are then dropped and the session is not marked complete. An age
  // exactly equal to kSessionLifeSeconds already counts as expired.
  if (live.cancelled() || live.age_seconds() >= ::native_runtime::core::scan_sessions::kSessionLifeSeconds) {
    return base::fail(std::string(::native_runtime::core::scan_sessions::kScanCancelled));
  }
  // Comes after every failure exit, so a failed, cancelled or expired scan does not get this mark.
  live.mark_complete();
  LargeFileScanResult result = std::move(**outcome);
  // The request given to the worker carries no id, so it is filled in here. It is the id that
  // move_files_to_recycle_bin takes to find this session.
  result.scan_id = scan_id;
  return result;
}

base::Result<std::vector<BrightnessScreen>> system_brightness(shell::AppHandle& app, const CallingWindow& window,
                                                              const args::BrightnessRequest& request) {
  namespace brightness = ::native_runtime::system_settings::brightness;
  // Errors made in this function are bare codes without a prefix, and the pool's own error text is
  // dropped.
  const auto code = [](std::string_view c) { return base::fail(std::string(c)); };
  if (window.label() != ::native_runtime::system_settings::kMainWindow) return code(brightness::kForbidden);
  // Runs on the calling thread, so a refused request costs no job on the pool. The value it holds
  // is the error code to answer.
  if (auto refused = brightness::precheck(request)) return code(*refused);
  // Kept for the case where the worker fails: a Set request then answers kWrite, any other kind
  // kUnavailable.
  const bool set = std::holds_alternative<brightness::request::Set>(request);
  os::Env& env = app.env();
  auto outcome = run_on_blocking_pool(app.runtime(), [&env, &request] {
    return brightness::system_brightness(env, "/", request);
  });
  if (!outcome) return code(set ? brightness::kWrite : brightness::kUnavailable);
  return std::move(*outcome);
}

base::Result<bool> system_cleanup_is_admin() { return elevation::is_process_elevated(); }

// Like the consent prompt it stands for, the call waits while the
// authentication dialog is up.
base::Result<bool> system_cleanup_relaunch_as_admin(shell::AppHandle& app, const CallingWindow& window) {
  if (!is_main_window(window)) return forbidden();
  // The exit callback holds a strong pointer, so the application object is still there whenever
  // the callback runs.
  auto handle = app.shared_handle();
  return elevation::relaunch_elevated(app.env(), [handle](int code) { handle->request_exit(code); },
                                      elevation::relaunch_options(app.env()));
}

base::Result<CleanupRunResult> system_cleanup_run(shell::AppHandle& app, const CallingWindow& window,
                                                  const std::string& tier) {
  if (!is_main_window(window)) return forbidden();
  os::Env& env = app.env();
  auto outcome = run_on_blocking_pool(app.runtime(), [&env, &tier]() -> base::Result<CleanupRunResult> {
    // The elevation check comes before the tier is parsed, so a process without the rights gets
    // kAdminRequired even for an unknown tier name.
    auto elevated = elevation::is_process_elevated();
    if (!elevated) return std::unexpected(elevated.error());
    if (!*elevated) return base::fail(std::string(elevation::kAdminRequired));
    auto parsed = cleanup::parse_cleanup_tier(tier);
    if (!parsed) return std::unexpected(parsed.error());
    // The high tier runs through the script host; the other tiers are lists of rules worked out
    // from the base folders.
    if (*parsed == "high") {
      auto host = system_script_host(env);
      return cleanup::run_high_tier(env, host);
    }
    const auto bases = cleanup::program_cleanup_bases(env);
    // Only "low" is tested: any other name that parse_cleanup_tier lets through gets the medium
    // rules. A new tier therefore needs its own branch before this line.
    const auto rules = *parsed == "low" ? cleanup::low_tier_rules(env, bases) : cleanup::medium_tier_rules(env, bases);
    return cleanup::run_rule_tier(env, *parsed, rules);
  });
  if (!outcome) return base::fail(std::string(kCleanupWorkerFailed) + outcome.error());
  return std::move(*outcome);
}

base::Result<CleanupScanResult> system_cleanup_scan(shell::AppHandle& app) {
  os::Env& env = app.env();
  auto outcome = run_on_blocking_pool(app.runtime(), [&env]() -> base::Result<CleanupScanResult> {
    auto elevated = elevation::is_process_elevated();
    // Only a failed check ends the scan. A process that is not elevated still gets its
    // measurements, with is_admin set to false, whereas system_cleanup_run refuses it.
    if (!elevated) return std::unexpected(elevated.error());
    const auto bases = cleanup::program_cleanup_bases(env);
    auto host = system_script_host(env);
    CleanupScanResult result;
    result.is_admin = *elevated;
    // Low and medium are measured with the same rule builders that system_cleanup_run uses, so a
    // change to the rules affects both the sizes shown and what a run covers. The tiers are pushed
    // in the order low, medium, high.
    result.tiers.push_back(cleanup::measure_rule_tier(env, "low", cleanup::low_tier_rules(env, bases)));
    result.tiers.push_back(cleanup::measure_rule_tier(env, "medium", cleanup::medium_tier_rules(env, bases)));
    result.tiers.push_back(cleanup::measure_high_tier(host));
    result.system_drive = std::string(cleanup::kLinuxSystemDrive);
    return result;
  });
  if (!outcome) return base::fail(std::string(kCleanupScanWorkerFailed) + outcome.error());
  return std::move(*outcome);
}

void install_system_tools_services(::app::services::DesktopServices& services) {
  // The callbacks capture nothing and look the tool services up when they are called, so they can
  // be installed before those services exist. If there are none at exit, nothing is done.
  services.finish_display_preview = [](shell::AppHandle& app) {
    if (auto* tools = services::tool_services_of(app)) tools->system_settings.finish_display_preview();
  };
  services.stop_keep_awake = [](shell::AppHandle& app) {
    if (auto* tools = services::tool_services_of(app)) tools->system_settings.stop_keep_awake();
  };
}

base::Result<SystemSettings> system_settings(shell::AppHandle& app, const CallingWindow& window,
                                             const args::SystemSettingsRequest& request) {
  namespace settings = ::native_runtime::system_settings;
  const auto code = [](std::string_view c) { return base::fail(std::string(c)); };
  if (window.label() != settings::kMainWindow) return code(settings::kForbidden);
  if (auto refused = settings::precheck(request)) return code(*refused);
  // A plain pointer that the job below uses on a pool thread; the call waits for the job, and the
  // services must stay in place until then.
  auto* tools = services::tool_services_of(app);
  if (!tools) return code(settings::kUnavailable);
  auto outcome = run_on_blocking_pool(app.runtime(), [tools, &request] {
    return tools->system_settings.dispatch_system_settings(request);
  });
  // A failed worker answers the same code as missing tool services, so the page cannot tell the
  // two apart.
  if (!outcome) return code(settings::kUnavailable);
  return std::move(*outcome);
}

}  // namespace app::ipc::bodies
