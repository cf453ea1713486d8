#pragma once
// A capture session: the flow that clears the program's windows away, freezes
// the screen and opens the overlay for one session id; the readiness
// watchdog; and the bytes the overlay fetches.
#include <chrono>
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "native_runtime/quick_screenshot/host.h"
#include "native_runtime/quick_screenshot/state.h"

namespace native_runtime::quick_screenshot {

inline constexpr std::chrono::milliseconds kEndingWait{1500};
inline constexpr std::chrono::milliseconds kSettleLimit{160};
inline constexpr std::chrono::milliseconds kSettledFrame{32};
inline constexpr std::chrono::milliseconds kCaptureTimeout{6000};
inline constexpr std::chrono::milliseconds kReadyWatchdog{20000};
inline constexpr std::size_t kMaxSessionPngBytes = 33'554'432;

inline constexpr std::string_view kScreenshotOpened = "screenshot-opened";
inline constexpr std::string_view kScreenshotError = "screenshot-error";

// Body of the capture shortcut and of "start". A flow already running makes
// this a success that does nothing.
base::Status start_screenshot_capture(ScreenshotState& state, ScreenshotHost& host);

// Body of `quick_screenshot_image`: the session's PNG, only for the overlay.
base::Result<std::vector<std::uint8_t>> quick_screenshot_image(ScreenshotState& state, ScreenshotHost& host,
                                                               std::string_view caller, std::uint64_t session);

}  // namespace native_runtime::quick_screenshot
