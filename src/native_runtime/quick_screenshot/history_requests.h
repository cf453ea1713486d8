#pragma once
// The history rows of the multiplexer that are built: the main window's
// "configure" and "set-shortcut" over the capture shortcut, the history
// menu's own rows, and hiding or closing the bubble; every other one still
// answers "screenshot:not-built-yet".
#include <functional>

#include "native_runtime/quick_screenshot/history_actions.h"
#include "native_runtime/shortcuts/service.h"

namespace native_runtime::quick_screenshot {

inline constexpr std::size_t kMaxConfiguredShortcutBytes = 64;

// What the actions need of the application besides the host.
struct HistoryAccess {
  shortcuts::ShortcutService& service;
  shortcuts::ShortcutHandler handler;
  // Runs `work` on the main thread and waits; the post's or wait's text when
  // it never ran.
  std::function<base::Result<payload::Json>(std::function<base::Result<payload::Json>()>)> on_main_thread;
};

class HistoryRequests final : public HistoryActions {
 public:
  explicit HistoryRequests(HistoryAccess access) : access_(std::move(access)) {}
  base::Result<payload::Json> run(std::string_view action, ScreenshotState& state, ScreenshotHost& host,
                                  std::string_view caller, const payload::Json& request) override;

 private:
  base::Result<payload::Json> configure(ScreenshotState& state, ScreenshotHost& host, const payload::Json& request);
  base::Result<payload::Json> set_shortcut(ScreenshotState& state, ScreenshotHost& host, const payload::Json& request);
  base::Result<payload::Json> menu_ready(ScreenshotState& state, ScreenshotHost& host, const payload::Json& request);

  HistoryAccess access_;
};

}  // namespace native_runtime::quick_screenshot
