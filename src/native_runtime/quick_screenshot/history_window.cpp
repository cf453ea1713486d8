#include "native_runtime/quick_screenshot/history_window.h"

#include <mutex>

#include "native_runtime/quick_screenshot/errors.h"
#include "native_runtime/quick_screenshot/history_menu.h"
#include "native_runtime/quick_screenshot/preferences.h"
#include "native_runtime/quick_screenshot/shortcut.h"
#include "platform/window_visibility/window_visibility.h"

namespace native_runtime::quick_screenshot {

base::Status hide_history_window(ScreenshotHost& host) {
  auto window = host.window(kHistoryLabel);
  if (!window) return base::ok();
  auto hide = window->visibility();
  if (!hide) return fail(kWindowHideFailed);
  return platform::window_visibility::hide_screenshot_window_and_wait(*hide);
}

base::Status hide_screenshot_history(ScreenshotState& state, ScreenshotHost& host, bool persist) {
  close_history_menu(state, host, false);
  std::lock_guard lock(state.history_lock);
  const auto loaded = load_screenshot_preferences(host.env());
  if (persist) {
    auto off = loaded;
    off.history = false;
    if (auto saved = save_screenshot_preferences(host.env(), off); !saved) return saved;
  }
  const bool suppressed = state.history_suppressed.exchange(true);
  if (auto hidden = hide_history_window(host); !hidden) {
    state.history_suppressed = suppressed;
    if (persist) (void)save_screenshot_preferences(host.env(), loaded);
    return hidden;
  }
  (void)host.emit(kMainLabel, kPreferencesChanged, "null");
  return base::ok();
}

}  // namespace native_runtime::quick_screenshot
