#pragma once
// The capture shortcut: one registration at most, kept in step with
// `registered_shortcut` and `shortcut_error`, re-applied at start-up and when
// global shortcuts are switched, changed on the main window's request.
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "native_runtime/quick_screenshot/host.h"
#include "native_runtime/quick_screenshot/state.h"
#include "native_runtime/shortcuts/service.h"
#include "payload/json_fwd.h"

namespace os {
class Env;
}

namespace native_runtime::quick_screenshot {

inline constexpr std::string_view kPreferencesChanged = "screenshot-preferences-changed";

// Makes `text` the registered capture shortcut (none releases the current
// one). Texts are compared byte for byte; a failure leaves the state and the
// registration as they were.
base::Status register_screenshot_shortcut(ScreenshotState& state, shortcuts::ShortcutService& service,
                                          const std::optional<std::string>& text,
                                          const shortcuts::ShortcutHandler& handler);

// Start-up and the global switch: the stored shortcut when global shortcuts
// are on, none otherwise; a failure is only kept in `shortcut_error`.
void init_screenshot_state(ScreenshotState& state, os::Env& env, shortcuts::ShortcutService& service,
                           const shortcuts::ShortcutHandler& handler);

// Body of "set-shortcut" (on the main thread): checks, registers (or probes
// while global shortcuts are off) and saves; a taken or input-method shortcut
// is saved unregistered with its code in "error". `announce` runs after a
// change went through. The reply is that of "preferences".
base::Result<payload::Json> set_screenshot_shortcut(ScreenshotState& state, os::Env& env,
                                                    shortcuts::ShortcutService& service,
                                                    const std::optional<std::string>& text,
                                                    const shortcuts::ShortcutHandler& handler,
                                                    const std::function<void()>& announce);

// The handler to register: `start` on a press, nothing on a release.
shortcuts::ShortcutHandler capture_key_handler(std::function<void()> start);

// What a press runs: the capture flow; its failure goes to every window as
// "screenshot-error" while "main" exists.
void run_capture_from_shortcut(ScreenshotState& state, ScreenshotHost& host);

}  // namespace native_runtime::quick_screenshot
