#pragma once
// The feedback toast: a short message at the bottom centre of the primary
// monitor that neither takes the focus nor catches the mouse. Every request
// takes the next revision, so only the newest toast shows and hides.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "native_runtime/quick_screenshot/host.h"
#include "native_runtime/quick_screenshot/state.h"
#include "payload/json_fwd.h"

namespace native_runtime::quick_screenshot {

inline constexpr std::chrono::milliseconds kToastShown{2200};
inline constexpr std::string_view kDesktopFeedback = "desktop-feedback";
inline constexpr std::string_view kToastKinds[] = {"saved", "copied", "orderSaved", "phraseAdded"};

// Stores the message and tells the toast page, or creates the toast window.
base::Status show_feedback_toast(ScreenshotState& state, ScreenshotHost& host, std::string_view kind);
// {"context","feedback"} for the toast page; "screenshot:expired" before any toast.
base::Result<payload::Json> feedback_boot_reply(ScreenshotState& state);
// The page shows `revision`: place and show the toast and start its hide.
base::Status show_feedback_toast_window(ScreenshotState& state, ScreenshotHost& host, std::uint64_t revision);

}  // namespace native_runtime::quick_screenshot
