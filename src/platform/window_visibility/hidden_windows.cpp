#include "platform/window_visibility/hidden_windows.h"

#include <utility>

#include "shell/app.h"

namespace platform::window_visibility {
namespace {

bool stays_hidden(shell::AppHandle& app, const std::string& label, const HistoryEnabled& history_enabled) {
  return label == kScreenshotHistoryWindow && !(history_enabled && history_enabled(app));
}

}  // namespace

void show_hidden_window_on_main_thread(shell::AppHandle& app, shell::Window& window, bool minimized,
                                       const HistoryEnabled& history_enabled) {
  // History may have been switched off since the list was read.
  if (stays_hidden(app, window.label(), history_enabled)) return;
  if (minimized) {
    (void)window.show_minimized_without_focus();
  } else {
    (void)window.show_without_focus();
  }
}

base::Status run_screenshot_window_task(shell::AppHandle& app, shell::Window& window, bool minimized,
                                        const HistoryEnabled& history_enabled) {
  auto ran = shell::run_on_main_thread(
      app, [&] { show_hidden_window_on_main_thread(app, window, minimized, history_enabled); });
  if (!ran) return base::fail(std::string(kWindowTaskFailed));
  return base::ok();
}

void restore_hidden_windows(shell::AppHandle& app, const std::vector<HiddenWindow>& entries,
                            const HistoryEnabled& history_enabled) {
  for (const auto& entry : entries) {
    if (stays_hidden(app, entry.label, history_enabled)) continue;
    auto window = app.get_window(entry.label);
    if (!window) continue;
    (void)run_screenshot_window_task(app, *window, entry.minimized, history_enabled);
  }
}

HiddenWindowList::HiddenWindowList(std::shared_ptr<shell::AppHandle> app, HistoryEnabled history_enabled)
    : app_(std::move(app)), history_enabled_(std::move(history_enabled)) {}

HiddenWindowList::~HiddenWindowList() {
  if (entries_.empty() || !app_) return;
  restore_hidden_windows(*app_, entries_, history_enabled_);
}

std::vector<HiddenWindow> HiddenWindowList::take() { return std::exchange(entries_, {}); }

}  // namespace platform::window_visibility
