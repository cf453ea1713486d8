// Bodies of the tray-language and tray-quit commands and opening web
// addresses: complete_tray_quit, set_tray_lang, open_url.
#include "app/ipc/bodies/desktop_services.h"
#include "app/ipc/bodies/tray.h"
#include "app/tray/tray.h"
#include "native_runtime/core/file_commands/open_url.h"
#include "shell/app.h"

namespace app::ipc::bodies {

base::Status complete_tray_quit(const CallingWindow& window, bool ready) {
  if (window.window) ::app::tray::complete_tray_quit(*window.window, ready);
  return base::ok();
}

// The page sends its language here on every switch: the shell's dialogs and
// menus follow it as well as the tray.
base::Status set_tray_lang(shell::AppHandle& app, const CallingWindow& window, const std::string& lang) {
  if (!is_main_window(window)) return forbidden();
  app.set_interface_language(lang);
  return ::app::tray::set_tray_lang(app, lang);
}

base::Status open_url(os::Env& env, const std::string& url) {
  return ::native_runtime::core::file_commands::open_url(env, url);
}

}  // namespace app::ipc::bodies
