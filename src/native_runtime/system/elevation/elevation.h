#pragma once
// Cleaning the system needs root. is_process_elevated tells whether the
// program has it; relaunch_elevated starts the program again as root through
// pkexec, which shows the desktop's authentication dialog, and asks this
// instance to exit once the new one runs as root. The new instance waits for
// this one to end before it starts (app/entry.h, wait_for_relaunch_parent).
//
// pkexec passes the display to a graphical program only under a polkit
// action that allows it for that program's path; the file-search
// accelerator's installation writes one for the installed executable.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::system::elevation {

inline constexpr std::string_view kAdminRequired = "system-cleanup:admin-required";
inline constexpr std::string_view kUacCancelled = "system-cleanup:uac-cancelled";
inline constexpr std::string_view kElevationFailed = "system-cleanup:elevation-failed:";
inline constexpr std::string_view kRelaunchParentSwitch = "--plovarix-elevated-relaunch-parent=";
// Named by its installed path, never looked up in PATH.
inline constexpr std::string_view kElevationHelper = "/usr/bin/pkexec";
// pkexec's exit when the user dismissed the dialog.
inline constexpr int kDialogDismissedExit = 126;

// The effective user is root. It cannot fail on Linux; the result type
// keeps the callers' error roads.
base::Result<bool> is_process_elevated();

// An error code as the clean-up's texts write it: a code of 0 or less as it
// is, a positive one as 0x80070000 plus its low 16 bits, in "0x" and eight
// lower-case hexadecimal digits ("0x80070005").
std::string error_code_text(int code);

// Whether a /proc/<pid>/status text shows real and effective user 0: the
// helper has authenticated and runs the program as root. (pkexec itself is
// set-user-id root, so its effective user is 0 from the start.)
bool status_shows_root(std::string_view status_text);

struct RelaunchOptions {
  std::filesystem::path helper{kElevationHelper};
  // How often the helper's state is looked at while the dialog is up.
  std::chrono::milliseconds poll{50};
  // Whether this process is elevated; is_process_elevated when empty.
  std::function<bool()> elevated;
};

// pkexec, or the helper a test program stands in for it.
RelaunchOptions relaunch_options(const os::Env& env);

// Elevated already: false, and nothing starts. Otherwise the running
// executable is started as [helper, executable, kRelaunchParentSwitch + pid]
// in a process group of its own that outlives this process, and watched:
//   exit 126                 kUacCancelled (the program runs on);
//   any other exit           kElevationFailed + error_code_text(status);
//   real and effective uid 0 request_exit(0), then true.
// A helper that cannot start fails with kElevationFailed and its errno; an
// executable path that cannot be read fails with the system's text. There
// is no time limit: the dialog waits for the user.
base::Result<bool> relaunch_elevated(os::Env& env, const std::function<void(int)>& request_exit,
                                     const RelaunchOptions& options);

}  // namespace native_runtime::system::elevation
