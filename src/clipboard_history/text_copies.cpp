/*
 * Puts plain text on the clipboard in two ways: a guarded copy that checks the caller and carries
 * exclusion marks, and an ordinary one. Both check the size before writing.
 */
#include "clipboard_history/text_copies.h"

#include "clipboard_history/errors.h"
#include "clipboard_history/history_service.h"
#include "os/protect.h"

namespace clipboard_history {

base::Status copy_sensitive_text(ClipboardWriter& writer, std::string_view caller_label, const std::string& text) {
  if (caller_label != kMainWindowLabel || text.size() > kMaxCopiedTextBytes) return fail(kWindowDenied);
  Content content = Text{text, false};
  auto written = write_clipboard_content(writer, content, {.exclude_from_history = true, .mark_own = true});
  // Runs after a failed write too; the caller's `text` is left as it was.
  os::cleanse(std::get<Text>(content).text);
  return written;
}

base::Status copy_screenshot_text(ClipboardWriter& writer, std::string text) {
  if (text.size() > kMaxCopiedTextBytes) return fail(kScreenshotTextTooLarge);
  return write_clipboard_content(writer, Text{std::move(text), false}, {});
}

}  // namespace clipboard_history
