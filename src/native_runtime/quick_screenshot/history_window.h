#pragma once
// Operations on the history bubble itself: hiding it for this run or
// closing it for good.
#include "base/result.h"
#include "native_runtime/quick_screenshot/host.h"
#include "native_runtime/quick_screenshot/state.h"

namespace native_runtime::quick_screenshot {

// Hides "screenshot-history" if it exists and waits for it.
base::Status hide_history_window(ScreenshotHost& host);

// "hide-history" (persist false: suppressed for this run) and "close-history"
// or the bubble's close button (persist true: "history" saved as false too).
// A failed hide puts the suppression and the saved preferences back.
base::Status hide_screenshot_history(ScreenshotState& state, ScreenshotHost& host, bool persist);

}  // namespace native_runtime::quick_screenshot
