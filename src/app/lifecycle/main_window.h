#pragma once
// The main-window routines the whole program uses. Each may be called from
// any thread: the shell carries every window request to the main thread.
#include <string_view>

#include "base/result.h"
#include "shell/checked_hide.h"

namespace shell {
class AppHandle;
class Window;
}  // namespace shell

namespace app::lifecycle {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kColorPickerOverlay = "color-picker-overlay";
inline constexpr std::string_view kHideFailed = shell::kHideFailed;
// Log target of the shell's own warnings.
inline constexpr std::string_view kRunnerTarget = "native_runtime::runner";

// Un-minimises, shows and focuses `main`, each step even when the one before
// failed; nothing without a main window.
void show_main_window(shell::AppHandle& app);
void minimize_main_window(shell::AppHandle& app);

// The shell's checked hide (shell/checked_hide.h).
using shell::hide_window_checked;

}  // namespace app::lifecycle
