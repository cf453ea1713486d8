#pragma once
// The main window's preference actions of the multiplexer, "configure" and
// "set-shortcut", over the capture shortcut; every other history action still
// answers "screenshot:not-built-yet".
#include <functional>

#include "native_runtime/quick_screenshot/history_actions.h"
#include "native_runtime/shortcuts/service.h"

namespace native_runtime::quick_screenshot {

inline constexpr std::size_t kMaxConfiguredShortcutBytes = 64;

// What the actions need of the application besides the host.
struct ShortcutAccess {
  shortcuts::ShortcutService& service;
  shortcuts::ShortcutHandler handler;
  // Runs `work` on the main thread and waits; the post's or wait's text when
  // it never ran.
  std::function<base::Result<payload::Json>(std::function<base::Result<payload::Json>()>)> on_main_thread;
};

class PreferenceActions final : public HistoryActions {
 public:
  explicit PreferenceActions(ShortcutAccess access) : access_(std::move(access)) {}
  base::Result<payload::Json> run(std::string_view action, ScreenshotState& state, ScreenshotHost& host,
                                  std::string_view caller, const payload::Json& request) override;

 private:
  base::Result<payload::Json> configure(ScreenshotState& state, ScreenshotHost& host, const payload::Json& request);
  base::Result<payload::Json> set_shortcut(ScreenshotState& state, ScreenshotHost& host, const payload::Json& request);

  ShortcutAccess access_;
};

}  // namespace native_runtime::quick_screenshot
