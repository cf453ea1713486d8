#pragma once
// Hiding a window from asynchronous code and knowing for certain that it is
// hidden before going on (for example before the screen is captured): the
// checked hide runs on the main thread and its outcome is awaited.
#include <string_view>

#include "base/result.h"
#include "platform/window_visibility/visibility_window.h"

namespace platform::window_visibility {

inline constexpr std::string_view kHideFailed = "window:hide-failed";
inline constexpr std::string_view kScreenshotHideFailed = "screenshot:window-hide-failed";
inline constexpr std::string_view kMainOnly = "window:main-only";

// The checked hide on the main thread, awaited without a time limit; every
// failure (the task not run, the hide failing) is "window:hide-failed".
base::Status hide_window_and_wait(VisibilityWindow& window);

// The same, in quick screenshot's words: "screenshot:window-hide-failed".
base::Status hide_screenshot_window_and_wait(VisibilityWindow& window);

// The command's body: only "main" may hide itself ("window:main-only").
base::Status hide_main_window(VisibilityWindow& calling_window);

}  // namespace platform::window_visibility
