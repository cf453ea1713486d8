/*
 * Finds the main window by its label on each call, so no handle is kept that could outlive the
 * window.
 */
#include "app/lifecycle/main_window.h"

#include "shell/app.h"
#include "shell/window.h"

namespace app::lifecycle {

void show_main_window(shell::AppHandle& app) {
  auto main = app.get_window(kMainWindow);
  if (!main) return;
  // Restoring comes first, so that the window being shown and focused is no longer minimised.
  base::ignore_result(main->unminimize(), "best-effort window chrome; the window may be gone");
  base::ignore_result(main->show(), "best-effort window chrome; the window may be gone");
  base::ignore_result(main->set_focus(), "best-effort window chrome; the window may be gone");
}

void minimize_main_window(shell::AppHandle& app) {
  if (auto main = app.get_window(kMainWindow))
    base::ignore_result(main->minimize(), "best-effort window chrome; the window may be gone");
}

}  // namespace app::lifecycle
