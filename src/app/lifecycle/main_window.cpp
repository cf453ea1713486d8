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

}  // namespace app::lifecycle
