/*
 * Shows previously hidden windows again without giving them the focus. The list restores whatever
 * it still holds when it is destroyed, handing each entry to the main thread by way of a lookup by
 * label. The screenshot history window is held back while history is off, a rule checked before
 * the handover and again on the main thread.
 */
#include "platform/window_visibility/hidden_windows.h"

#include <utility>

namespace platform::window_visibility {
namespace {

// A missing callback counts as history being off.
bool stays_hidden(const std::string& label, const HistoryEnabled& history_enabled) {
  return label == kScreenshotHistoryWindow && !(history_enabled && history_enabled());
}

}  // namespace

void show_hidden_window_on_main_thread(VisibilityWindow& window, bool minimized,
                                       const HistoryEnabled& history_enabled) {
  // History may have been switched off since the list was read.
  if (stays_hidden(window.label(), history_enabled)) return;
  if (minimized) {
    window.show_minimized_without_focus();
  } else {
    window.show_without_focus();
  }
}

base::Status run_screenshot_window_task(VisibilityWindow& window, bool minimized,
                                        const HistoryEnabled& history_enabled) {
  // The lambda refers to this call's arguments, so it must not run after the call has returned.
  const bool ran =
      window.run_on_main_thread([&] { show_hidden_window_on_main_thread(window, minimized, history_enabled); });
  if (!ran) return base::fail(std::string(kWindowTaskFailed));
  return base::ok();
}

void restore_hidden_windows(WindowLookup& windows, const std::vector<HiddenWindow>& entries,
                            const HistoryEnabled& history_enabled) {
  for (const auto& entry : entries) {
    if (stays_hidden(entry.label, history_enabled)) continue;
    auto window = windows.window(entry.label);
    if (!window) continue;
    // One window's failure does not keep the remaining ones from being restored.
    base::ignore_result(run_screenshot_window_task(*window, entry.minimized, history_enabled),
                        "best-effort window chrome; the window may be gone");
  }
}

HiddenWindowList::HiddenWindowList(std::shared_ptr<WindowLookup> windows, HistoryEnabled history_enabled)
    : windows_(std::move(windows)), history_enabled_(std::move(history_enabled)) {}

HiddenWindowList::~HiddenWindowList() {
  if (entries_.empty() || !windows_) return;
  restore_hidden_windows(*windows_, entries_, history_enabled_);
}

// Leaves the list empty, so the destructor restores nothing and showing the windows is up to the
// caller.
std::vector<HiddenWindow> HiddenWindowList::take() { return std::exchange(entries_, {}); }

}  // namespace platform::window_visibility
