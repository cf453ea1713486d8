#pragma once
// The clipboard_history command below its transport: which window may ask
// for which action, the blocking job of one request, and one branch per
// action with its store, clipboard and notification steps.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "clipboard_history/history_service.h"
#include "clipboard_history/request.h"
#include "payload/json_fwd.h"

namespace clipboard_history {

// Which of the two list-ticket counters a request advances.
enum class WindowKind : std::uint8_t { Main = 0, ScreenshotHistory = 1 };

// "clipboard:window-denied" unless the caller label (the shell's binding of
// the sending webview, never a value of the request) may run the action.
base::Result<WindowKind> admit_clipboard_request(std::string_view caller_label, const Request& request);

// The reader with the command's prefix before its message.
base::Result<Request> parse_clipboard_request(const payload::Json& request);

// The blocking job: restart, or the service, the ticket and the handler.
base::Result<payload::Json> run_clipboard_request(ClipboardHistoryState& state, const Request& request,
                                                  WindowKind window);

base::Result<payload::Json> handle_clipboard_request(ClipboardHistoryService& service, const Request& request,
                                                     std::uint64_t ticket, std::atomic<std::uint64_t>& tickets);

}  // namespace clipboard_history
