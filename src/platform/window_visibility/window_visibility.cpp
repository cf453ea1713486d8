/*
 * Wraps a window's checked hide in one awaited main-thread call and reduces its outcome to a
 * single error text. The screenshot and main-window variants go through that same wait.
 */
#include "platform/window_visibility/window_visibility.h"

#include <string>

namespace platform::window_visibility {

base::Status hide_window_and_wait(VisibilityWindow& window) {
  // Waits for the main thread's answer; a dropped task is a failure too.
  base::Status hidden = base::fail(std::string(kHideFailed));
  // The task writes `hidden` by reference, so it may be read only after the call has returned.
  if (!window.run_on_main_thread([&] { hidden = window.hide_checked(); }) || !hidden)
    return base::fail(std::string(kHideFailed));
  return base::ok();
}

base::Status hide_screenshot_window_and_wait(VisibilityWindow& window) {
  if (!hide_window_and_wait(window)) return base::fail(std::string(kScreenshotHideFailed));
  return base::ok();
}

base::Status hide_main_window(VisibilityWindow& calling_window) {
  if (calling_window.label() != "main") return base::fail(std::string(kMainOnly));
  return hide_window_and_wait(calling_window);
}

}  // namespace platform::window_visibility
