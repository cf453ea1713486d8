#pragma once
// Plain texts put on the clipboard for callers outside the history's own
// actions. Neither needs the history service.
#include <string>
#include <string_view>

#include "base/result.h"
#include "clipboard_history/clipboard_writer.h"

namespace clipboard_history {

inline constexpr std::string_view kScreenshotTextTooLarge = "screenshot:text-too-large";
inline constexpr std::size_t kMaxCopiedTextBytes = 2'097'152;

// From the main window only: "clipboard:window-denied" for another caller
// and for a text over 2 MiB. Written with the exclusion markers and our own
// mark, so no clipboard history keeps it; the text never reaches a log or
// an error text.
base::Status copy_sensitive_text(ClipboardWriter& writer, std::string_view caller_label, const std::string& text);

// An ordinary copy, recorded like any other: "screenshot:text-too-large"
// over 2 MiB, the clipboard untouched.
base::Status copy_screenshot_text(ClipboardWriter& writer, std::string text);

}  // namespace clipboard_history
