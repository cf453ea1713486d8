#pragma once
// Building screenshot windows and ending a capture: the common builder, the
// capture window's preparation, and the end that hides the overlay and shows
// the hidden windows again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/quick_screenshot/host.h"
#include "native_runtime/quick_screenshot/state.h"

namespace native_runtime::quick_screenshot {

// The common part: title, page with its role, hidden; the caller's options.
ScreenshotWindowSpec screenshot_window_spec(std::string label, std::string role);
// The capture overlay's options.
ScreenshotWindowSpec capture_window_spec();

// Builds the window; every failure is "screenshot:window-failed".
base::Result<std::shared_ptr<ScreenshotWindow>> build_screenshot_window(ScreenshotHost& host,
                                                                        const ScreenshotWindowSpec& spec);

// Creates the hidden capture window once, so its page is loaded before the
// first capture.
base::Status prepare_capture_window(ScreenshotState& state, ScreenshotHost& host);

// Whether history is on: the preference and not switched off for this run.
bool screenshot_history_enabled(ScreenshotState& state, ScreenshotHost& host);

// Ends the capture in progress (only the one with `session` when given).
void finish_screenshot_capture(ScreenshotState& state, ScreenshotHost& host, std::optional<std::uint64_t> session);

// The destroyed hook of every window.
void on_screenshot_window_destroyed(ScreenshotState& state, ScreenshotHost& host, std::string_view label);

// Main-thread part of "ready": shows and focuses the overlay for the session.
base::Status show_capture_window_task(ScreenshotState& state, ScreenshotHost& host, std::uint64_t session);

// Whether the label names a screenshot window ("screenshot-" and more).
bool is_screenshot_label(std::string_view label);

}  // namespace native_runtime::quick_screenshot
