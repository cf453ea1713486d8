#pragma once
// The windows quick screenshot hid for a capture, and showing them again:
// when the capture ends normally its finish takes the list and shows them;
// a list discarded with entries left (a failed or abandoned capture) shows
// them the same way, so each hidden window comes back at most once.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/window_visibility/visibility_window.h"

namespace platform::window_visibility {

inline constexpr std::string_view kScreenshotHistoryWindow = "screenshot-history";
inline constexpr std::string_view kWindowTaskFailed = "screenshot:window-failed";

struct HiddenWindow {
  std::string label;
  bool minimized = false;  // it was minimised when it was hidden
};

// Whether screenshot history is on (quick screenshot's preferences and state).
using HistoryEnabled = std::function<bool()>;

// On the main thread: shows the window again without the focus, minimised
// when the flag says so, where it was otherwise. The history window stays
// hidden while history is off. Failures are ignored.
void show_hidden_window_on_main_thread(VisibilityWindow& window, bool minimized,
                                       const HistoryEnabled& history_enabled);

// Runs the show-again on the main thread and waits; "screenshot:window-failed"
// when the task did not run.
base::Status run_screenshot_window_task(VisibilityWindow& window, bool minimized,
                                        const HistoryEnabled& history_enabled);

// Each entry in order: the history window is skipped while history is off, a
// window that is gone is skipped, the others are shown again; every failure
// stays with its entry.
void restore_hidden_windows(WindowLookup& windows, const std::vector<HiddenWindow>& entries,
                            const HistoryEnabled& history_enabled);

class HiddenWindowList {
 public:
  HiddenWindowList(std::shared_ptr<WindowLookup> windows, HistoryEnabled history_enabled);
  HiddenWindowList(HiddenWindowList&&) noexcept = default;
  HiddenWindowList& operator=(HiddenWindowList&&) = delete;
  // Entries left are shown again.
  ~HiddenWindowList();

  void push(HiddenWindow entry) { entries_.push_back(std::move(entry)); }
  const std::vector<HiddenWindow>& entries() const { return entries_; }
  // The entries, leaving the list empty: it then shows nothing when discarded.
  std::vector<HiddenWindow> take();

 private:
  std::shared_ptr<WindowLookup> windows_;
  HistoryEnabled history_enabled_;
  std::vector<HiddenWindow> entries_;
};

}  // namespace platform::window_visibility
