#include "platform/window_visibility/window_visibility.h"

#include <string>

#include "shell/app.h"
#include "shell/checked_hide.h"

namespace platform::window_visibility {

base::Status hide_window_and_wait(shell::Window& window) {
  const auto failed = [] { return base::fail(std::string(kHideFailed)); };
  auto app = window.app();
  if (!app) return failed();
  // Waits for the main thread's answer; a dropped task is a failure too.
  auto outcome = shell::run_on_main_thread(*app, [&window] { return shell::hide_window_checked(window); });
  if (!outcome || !*outcome) return failed();
  return base::ok();
}

base::Status hide_screenshot_window_and_wait(shell::Window& window) {
  if (!hide_window_and_wait(window)) return base::fail(std::string(kScreenshotHideFailed));
  return base::ok();
}

base::Status hide_main_window(shell::Window& calling_window) {
  if (calling_window.label() != "main") return base::fail(std::string(kMainOnly));
  return hide_window_and_wait(calling_window);
}

}  // namespace platform::window_visibility
