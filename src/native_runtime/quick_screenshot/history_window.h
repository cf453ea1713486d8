#pragma once
// Operations on the history bubble itself: hiding it for this run or
// closing it for good, and bringing it back inside its monitor after a drag.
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

// Started on every move of the bubble that is not our own slide, with the
// move generation of that moment. Waits until the button is let go, then
// slides the bubble into the work area (resized when it is larger). Blocks:
// run it on a thread of its own, never the main thread.
void snap_history_window(ScreenshotState& state, ScreenshotHost& host, std::uint64_t generation);

}  // namespace native_runtime::quick_screenshot
