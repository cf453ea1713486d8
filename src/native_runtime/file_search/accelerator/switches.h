#pragma once
// The accelerator's command-line actions: install, uninstall and the
// service process for one SID, uninstall-all and cleanup, and the
// application's request to install or remove the accelerator for its user,
// relaunching itself through the elevation helper when it is not root.
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/file_search/accelerator/install_layout.h"
#include "native_runtime/file_search/accelerator/service_lifecycle.h"

namespace os {
class Env;
}

namespace native_runtime::file_search::accelerator {

inline constexpr std::string_view kAuthorizationCancelledError = "file-search:authorization-cancelled";
// The elevation helper could not be started (not installed): no prompt.
inline constexpr std::string_view kHelperMissingError = "file-search:authorization-cancelled:helper-missing";
inline constexpr std::string_view kInstallSwitch = "--file-search-install";
inline constexpr std::string_view kUninstallSwitch = "--file-search-uninstall";
inline constexpr std::string_view kServiceSwitch = "--file-search-service";
inline constexpr std::string_view kUninstallAllSwitch = "--file-search-uninstall-all";
inline constexpr std::string_view kCleanupSwitch = "--file-search-cleanup";
inline constexpr std::chrono::milliseconds kElevationWait{120000};
inline constexpr std::chrono::milliseconds kElevationWaitStep{100};

struct SwitchSettings {
  InstallSettings install;
  ServiceProcessOptions service;
  // Run as: helper, the executable, the switch[, the SID].
  std::filesystem::path elevation_helper{"pkexec"};
  std::chrono::milliseconds elevation_wait = kElevationWait;
};

// Nothing when the process is no accelerator action; otherwise its exit
// code: 2 for a bad or missing value, 0 or 1 after the action. Nothing is
// printed.
std::optional<int> handle_file_search_switches(std::span<const std::string> arguments, os::Env& env,
                                               const SwitchSettings& settings);

base::Status cleanup_accelerators(os::Env& env, const SwitchSettings& settings);
base::Status uninstall_all_accelerators(os::Env& env, const SwitchSettings& settings);
base::Status request_accelerator_change(os::Env& env, const SwitchSettings& settings, bool uninstall);

// Starts this executable through the elevation helper with one of the five
// switches and, for a value switch, a valid SID; never through a shell.
base::Status run_elevated(os::Env& env, const SwitchSettings& settings, std::string_view switch_name,
                          std::optional<std::string_view> sid);

}  // namespace native_runtime::file_search::accelerator
