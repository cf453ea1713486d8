#pragma once
// Viewer windows ("pinned" pictures), pinning a clipboard-history image, and
// the history bubble's window.
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "native_runtime/quick_screenshot/host.h"
#include "native_runtime/quick_screenshot/state.h"

namespace native_runtime::quick_screenshot {

inline constexpr std::size_t kMaxViewers = 8;
inline constexpr std::size_t kMaxViewerBytes = 67'108'864;

// Opens (or brings forward) the viewer of the shot, centred on the monitor
// under the mouse pointer; "screenshot:viewer-limit" past 8 viewers or 64 MiB.
base::Status open_screenshot_viewer(ScreenshotState& state, ScreenshotHost& host, ShotRecord shot);

// A clipboard-history image as a new viewer.
base::Status pin_clipboard_image(ScreenshotState& state, ScreenshotHost& host, std::vector<std::uint8_t> png);

// Makes the history bubble exist while history is on; shown unless a capture runs.
base::Status ensure_history_window(ScreenshotState& state, ScreenshotHost& host);

// Milliseconds since 1970 (0 before it).
std::uint64_t now_millis(ScreenshotHost& host);

}  // namespace native_runtime::quick_screenshot
