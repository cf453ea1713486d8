#pragma once
// The main-window routines the whole program uses. Each may be called from
// any thread: the shell carries every window request to the main thread.
#include <string_view>

#include "base/result.h"

namespace shell {
class AppHandle;
class Window;
}  // namespace shell

namespace app::lifecycle {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kColorPickerOverlay = "color-picker-overlay";
inline constexpr std::string_view kHideFailed = "window:hide-failed";
// Log target of the shell's own warnings.
inline constexpr std::string_view kRunnerTarget = "native_runtime::runner";

// Un-minimises, shows and focuses `main`, each step even when the one before
// failed; nothing without a main window.
void show_main_window(shell::AppHandle& app);
void minimize_main_window(shell::AppHandle& app);

// Hides through the shell, then always also through the platform window,
// which must still exist and end up unmapped; the shell must then report the
// window invisible. Any failure is "window:hide-failed".
base::Status hide_window_checked(shell::Window& window);

}  // namespace app::lifecycle
