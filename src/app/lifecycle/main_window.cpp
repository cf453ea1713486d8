#include "app/lifecycle/main_window.h"

#include "shell/app.h"

namespace app::lifecycle {

void show_main_window(shell::AppHandle& app) {
  auto main = app.get_window(kMainWindow);
  if (!main) return;
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

void minimize_main_window(shell::AppHandle& app) {
  if (auto main = app.get_window(kMainWindow)) (void)main->minimize();
}

base::Status hide_window_checked(shell::Window& window) {
  const auto failed = [] { return base::fail(std::string(kHideFailed)); };
  if (!window.hide()) return failed();
  auto native = window.native_window();
  if (!native || !*native) return failed();
  if (!(*native)->exists()) return failed();
  if (!(*native)->hide()) return failed();
  if ((*native)->is_visible()) return failed();
  auto visible = window.is_visible();
  if (!visible || *visible) return failed();
  return base::ok();
}

}  // namespace app::lifecycle
