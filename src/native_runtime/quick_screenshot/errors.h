#pragma once
// The error codes quick screenshot answers with.
#include <string>
#include <string_view>

#include "base/result.h"

namespace native_runtime::quick_screenshot {

inline constexpr std::string_view kInvalidRequest = "screenshot:invalid-request";
inline constexpr std::string_view kForbidden = "screenshot:forbidden";
inline constexpr std::string_view kExpired = "screenshot:expired";
inline constexpr std::string_view kBusy = "screenshot:busy";
inline constexpr std::string_view kWindowFailed = "screenshot:window-failed";
inline constexpr std::string_view kWindowHideFailed = "screenshot:window-hide-failed";
inline constexpr std::string_view kCaptureFailed = "screenshot:capture-failed";
inline constexpr std::string_view kWindowsFailed = "screenshot:windows-failed";
// Wayland desktops: the user or the desktop declined the portal's screenshot,
// or the desktop offers no way to read the screen at all.
inline constexpr std::string_view kCaptureRefused = "screenshot:capture-refused";
inline constexpr std::string_view kCaptureUnavailable = "screenshot:capture-unavailable";
inline constexpr std::string_view kImageTooLarge = "screenshot:image-too-large";
inline constexpr std::string_view kInvalidImage = "screenshot:invalid-image";
inline constexpr std::string_view kViewerLimit = "screenshot:viewer-limit";
inline constexpr std::string_view kStorageFailed = "screenshot:storage-failed";
inline constexpr std::string_view kSaveFailed = "screenshot:save-failed";
inline constexpr std::string_view kCopyFailed = "screenshot:copy-failed";
inline constexpr std::string_view kShortcutInvalid = "screenshot:shortcut-invalid";
inline constexpr std::string_view kShortcutConflict = "screenshot:shortcut-conflict";
inline constexpr std::string_view kShortcutFailed = "screenshot:shortcut-failed";
// The answer of the history-window and menu actions until they are built.
inline constexpr std::string_view kNotBuiltYet = "screenshot:not-built-yet";

inline std::unexpected<std::string> fail(std::string_view code) { return std::unexpected(std::string(code)); }

}  // namespace native_runtime::quick_screenshot
