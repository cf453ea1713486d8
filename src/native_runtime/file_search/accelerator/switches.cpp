/*
 * Turns the program's arguments into accelerator actions and their results into exit codes. Work
 * that needs root is done in place when the process is already elevated; otherwise run_elevated
 * starts the same executable through the helper, and the new process comes back in through
 * handle_file_search_switches. The elevated process hands back only an exit code, so the parent
 * maps that code to an error and loses the detailed reason.
 */
#include "native_runtime/file_search/accelerator/switches.h"

#include <thread>

#include "native_runtime/file_search/accelerator/identity.h"
#include "native_runtime/file_search/accelerator/install.h"
#include "os/env.h"
#include "os/process.h"

namespace native_runtime::file_search::accelerator {
namespace {

using Clock = std::chrono::steady_clock;

bool is_value_switch(std::string_view s) { return s == kInstallSwitch || s == kUninstallSwitch || s == kServiceSwitch; }

int exit_code(const base::Status& status) { return status ? 0 : 1; }

}  // namespace

std::optional<int> handle_file_search_switches(std::span<const std::string> arguments, os::Env& env,
                                               const SwitchSettings& settings) {
  // Element 0 is the program itself, so fewer than two means no switch was given.
  if (arguments.size() < 2) return std::nullopt;
  const std::string_view which = arguments[1];
  if (arguments.size() == 2) {
    if (which == kCleanupSwitch) return exit_code(cleanup_accelerators(env, settings));
    if (which == kUninstallAllSwitch) return exit_code(uninstall_all_accelerators(env, settings));
    if (is_value_switch(which)) return 2;  // value missing
    return std::nullopt;
  }
  if (!is_value_switch(which)) return std::nullopt;  // lone switches with more arguments start the program
  // Checked before any action: an install switch with a SID and one more argument makes four
  // elements and gives 2.
  if (arguments.size() != 3 || !is_valid_sid(arguments[2])) return 2;
  const std::string_view sid = arguments[2];
  if (which == kInstallSwitch) return exit_code(install_accelerator(env, settings.install, sid));
  if (which == kUninstallSwitch) return exit_code(uninstall_accelerator(env, settings.install, sid));
  return exit_code(run_accelerator_service(env, sid, settings.service));
}

base::Status cleanup_accelerators(os::Env& env, const SwitchSettings& settings) {
  auto owned = list_owned_accelerators(env, settings.install);
  if (!owned) return base::fail(owned.error());
  // With nothing installed, cleanup succeeds without ever raising an elevation prompt.
  if (owned->empty()) return {};
  if (token_is_elevated()) return uninstall_all_accelerators(env, settings);
  return run_elevated(env, settings, kUninstallAllSwitch, std::nullopt);
}

base::Status uninstall_all_accelerators(os::Env& env, const SwitchSettings& settings) {
  if (!token_is_elevated()) return base::fail(std::string(kAdministratorRequiredError));
  auto owned = list_owned_accelerators(env, settings.install);
  if (!owned) return base::fail(owned.error());
  // Stops at the first failure; accelerators removed before it stay removed, and a repeated run
  // lists only what is left.
  for (const auto& sid : *owned) {
    if (auto removed = uninstall_accelerator(env, settings.install, sid); !removed) return removed;
  }
  return {};
}

base::Status request_accelerator_change(os::Env& env, const SwitchSettings& settings, bool uninstall) {
  // Read before elevating, so the elevated process acts for the calling user and not for root.
  auto sid = process_user_sid();
  if (!sid) return base::fail(sid.error());
  if (token_is_elevated()) {
    return uninstall ? uninstall_accelerator(env, settings.install, *sid)
                     : install_accelerator(env, settings.install, *sid);
  }
  return run_elevated(env, settings, uninstall ? kUninstallSwitch : kInstallSwitch, *sid);
}

base::Status run_elevated(os::Env& env, const SwitchSettings& settings, std::string_view switch_name,
                          std::optional<std::string_view> sid) {
  // Only our own switches and a checked SID ever reach the elevated process.
  const bool lone = switch_name == kCleanupSwitch || switch_name == kUninstallAllSwitch;
  // A lone switch must come without a SID, a value switch with a valid one; any other switch name
  // fails here too.
  if (lone ? sid.has_value() : (!is_value_switch(switch_name) || !sid || !is_valid_sid(*sid))) {
    return base::fail(std::string(kServiceInstallError));
  }
  auto executable = env.executable_path();
  if (!executable) return base::fail(std::string(kServiceInstallError));

  os::SpawnOptions options;
  options.program = settings.elevation_helper;
  // The order matches what the new process parses: executable as element 0, switch as 1, SID as 2.
  options.args = {executable->string(), std::string(switch_name)};
  if (sid) options.args.emplace_back(*sid);
  options.outlive_parent = true;
  auto child = os::spawn(options);
  // No prompt was shown at all: the same code, saying why.
  if (!child) return base::fail(std::string(kHelperMissingError));

  const auto deadline = Clock::now() + settings.elevation_wait;
  while (true) {
    // Waits in short steps and looks at the status before the deadline, so a child that exits
    // during the last step still counts. The total wait can pass the limit by about one step.
    auto status = child->wait_for(kElevationWaitStep);
    if (!status) return base::fail(std::string(kServiceInstallError));
    if (*status) {
      // The helper's own answers: 126 the prompt was dismissed, 127 not
      // authorised (or the helper could not run the program).
      if ((*status)->code == 126 || (*status)->code == 127) return base::fail(std::string(kAuthorizationCancelledError));
      // The action's own codes 1 and 2 both end up as the install error.
      if (!(*status)->success()) return base::fail(std::string(kServiceInstallError));
      return {};
    }
    if (Clock::now() >= deadline) {
      // A timeout does not undo anything: the elevated action may still finish after this error is
      // returned.
      child->leave_running();
      return base::fail(std::string(kServiceTimeoutError));
    }
  }
}

}  // namespace native_runtime::file_search::accelerator
