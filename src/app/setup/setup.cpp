/*
 * Takes the application from a ready event loop to a working tray and main window in one fixed
 * sequence. Leftover sessions are purged first, logging is started before the steps that write to
 * the log, then the tray is built and the other services are started. A failure up to the adding
 * of the tray icon returns early and leaves the later steps undone. After that point nothing stops
 * start-up, and a failed window fit is only logged.
 */
#include "app/setup/setup.h"

#include "app/lifecycle/main_window.h"
#include "app/services/services.h"
#include "app/setup/fit.h"
#include "app/setup/install_language.h"
#include "app/tray/tray.h"
#include "base/log.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/dependencies/install_config.h"
#include "os/env.h"
#include "shell/app.h"
#include "shell/window.h"

namespace app::setup {

base::Status start_logging(shell::AppHandle& app) {
  auto folder = app.app_log_dir();
  if (!folder) return base::fail("cannot start logging: " + folder.error());
  base::log::Options options;
  options.folder = *folder;
  options.level = base::log::Level::Info;
  options.to_stdout = true;
  options.max_file_bytes = base::log::kMaxFileBytes;
  if (!base::log::init(options)) return base::fail("cannot start logging in " + folder->string());
  return base::ok();
}

namespace {

// A folder that could not be found is logged as "none"; the error held by the Result is dropped
// here.
std::string folder_text(const base::Result<std::filesystem::path>& folder) {
  return folder ? folder->string() : "none";
}

std::string folder_text(const std::optional<std::filesystem::path>& folder) {
  return folder ? folder->string() : "none";
}

// What a user sends along with a report: which build ran where.
void log_start(shell::AppHandle& app) {
  const auto& env = app.env();
  const auto display = env.variable("DISPLAY");
  const auto state = env.local_app_data_dir();
  base::log::info(lifecycle::kRunnerTarget,
                  "started " + app.info().product_name + " " + app.info().version + ": role application, display " +
                      display.value_or("none") + ", data " +
                      folder_text(native_runtime::core::data_folder::product_data_dir(env)) + ", state " +
                      folder_text(state) + ", log " + folder_text(app.app_log_dir()) + ", tray icon created");
}

}  // namespace

base::Status setup_application(shell::AppHandle& app, const SetupInputs& inputs) {
  const auto& services = services::services_of(app);
  services.purge_image_stitch_pdf_sessions(app);
  services.purge_pdf_to_image_sessions(app);

  if (auto logging = start_logging(app); !logging) return logging;

  // Until the page says otherwise its language is the installer's, as the
  // page itself decides it.
  const auto config = native_runtime::dependencies::get_install_config(app.env());
  // Without a config, or with a language other than exactly "en", the interface is Chinese.
  app.set_interface_language(config && config->language == "en" ? "en" : "zh");

  // The tray reads its language from the text file, not from the install config used above, so the
  // two can differ.
  const std::string lang = read_install_language(app.env());
  auto menu = tray::build_tray_menu(app, lang);
  if (!menu) return base::fail(menu.error());
  if (!inputs.window_icon) return base::fail("the application has no default window icon for the tray");
  shell::TrayIconOptions tray;
  tray.id = tray::kTrayId;
  tray.icon = inputs.window_icon;
  tray.menu = *menu;
  // A left click belongs to handle_tray_icon_event, which shows main; the menu must not open on
  // the same click.
  tray.menu_on_left_click = false;
  tray.on_menu_event = tray::handle_tray_menu_event;
  tray.on_icon_event = tray::handle_tray_icon_event;
  if (auto icon = app.add_tray_icon(std::move(tray)); !icon) return base::fail(icon.error());
  // Must follow the adding of the icon, since the line it writes ends with "tray icon created".
  log_start(app);

  services.resume_clipboard_recording(app);

  // Without a main window this block is skipped and the services below still start.
  if (auto main = app.get_window(lifecycle::kMainWindow)) {
    if (auto fitted = fit_main_window_to_work_area(*main); !fitted) {
      base::log::warn(lifecycle::kRunnerTarget, kFitWarning + fitted.error());
    }
    base::ignore_result(main->set_always_on_top(false), "best-effort window chrome; the window may be gone");
    // The fit above runs for an automatic start too, so it has been tried before main is first
    // shown from the tray.
    if (inputs.launched_with_autostart)
      base::ignore_result(main->hide(), "best-effort window chrome; the window may be gone");
  }

  services.init_screen_picker_shortcut(app);
  services.init_screenshot_state(app);
  services.init_file_search(app);
  services.apply_launcher_shortcut(app);
  services.init_folder_state(app);
  return base::ok();
}

}  // namespace app::setup
