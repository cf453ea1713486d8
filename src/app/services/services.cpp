/*
 * Builds the default DesktopServices table and finds the one an application uses.
 * stand_in_services gives each entry a callable, so callers such as the exit stops can invoke them
 * without testing for empty. services_of prefers the table registered through install_services and
 * otherwise returns one shared fallback.
 */
#include "app/services/services.h"

#include "base/log.h"
#include "native_runtime/image/pdf_pages/pdf_to_image_session.h"
#include "native_runtime/image/pdf_pages/stitch_pdf_session.h"
#include "os/env.h"
#include "shell/app.h"
#include "shell/window.h"

namespace app::services {
namespace {

constexpr std::string_view kLogTarget = "app::services";

// Fits only entries of the AppJob signature; the others need a lambda of their own below. The name
// is moved into the closure, so the job owns its text.
DesktopServices::AppJob stand_in(std::string name) {
  return [name = std::move(name)](shell::AppHandle&) { base::log::debug(kLogTarget, name + " is not built yet"); };
}

}  // namespace

DesktopServices stand_in_services() {
  DesktopServices s;
  // The Env is taken from the application at call time, so the table is bound to no application
  // and can be shared.
  s.purge_image_stitch_pdf_sessions = [](shell::AppHandle& app) {
    native_runtime::image::purge_image_stitch_pdf_sessions(app.env());
  };
  s.purge_pdf_to_image_sessions = [](shell::AppHandle& app) {
    native_runtime::image::purge_pdf_to_image_sessions(app.env());
  };
  s.resume_clipboard_recording = stand_in("resume_clipboard_recording");
  s.init_screen_picker_shortcut = stand_in("init_screen_picker_shortcut");
  s.init_screenshot_state = stand_in("init_screenshot_state");
  s.init_file_search = stand_in("init_file_search");
  s.apply_launcher_shortcut = stand_in("apply_launcher_shortcut");
  s.init_folder_state = stand_in("init_folder_state");
  s.clipboard_recording = [](shell::AppHandle&) {
    base::log::debug(kLogTarget, "clipboard history is not built yet: not recording");
    // This entry must return a value, and false makes callers see recording as off.
    return false;
  };
  s.clipboard_tray_status_text = [](shell::AppHandle&, shell::TrayCheckItem, std::string) {
    base::log::debug(kLogTarget, "clipboard_tray_status_text is not built yet");
  };
  s.spawn_clipboard_toggle = stand_in("spawn_clipboard_toggle");
  s.sync_autostart_menu_item = [](shell::AppHandle&, shell::TrayCheckItem) -> base::Status {
    base::log::debug(kLogTarget, "sync_autostart_menu_item is not built yet");
    // Reports success although the item is untouched, so a caller that checks the status carries
    // on.
    return base::ok();
  };
  s.toggle_autostart_from_tray = stand_in("toggle_autostart_from_tray");
  s.spawn_screenshot_capture = stand_in("spawn_screenshot_capture");
  s.refresh_main_window_corner_radius = [](shell::AppHandle&, shell::Window&) {
    base::log::debug(kLogTarget, "refresh_main_window_corner_radius is not built yet");
  };
  s.on_screenshot_window_event = [](shell::AppHandle&, shell::Window&, const shell::WindowEvent&) {
    base::log::debug(kLogTarget, "on_screenshot_window_event is not built yet");
  };
  s.on_screenshot_window_destroyed = [](shell::AppHandle&, const std::string& label) {
    base::log::debug(kLogTarget, "on_screenshot_window_destroyed is not built yet (" + label + ")");
  };
  s.on_search_window_event = [](shell::AppHandle&, shell::Window&, const shell::WindowEvent&) {
    base::log::debug(kLogTarget, "on_search_window_event is not built yet");
  };
  // Returns at once, so the exit that waits for this stop still goes through.
  s.stop_clipboard_history = stand_in("stop_clipboard_history");
  s.finish_display_preview = stand_in("finish_display_preview");
  s.stop_keep_awake = stand_in("stop_keep_awake");
  s.run_taskbar_engine_guard = stand_in("run_taskbar_engine_guard");
  s.shutdown_file_search = stand_in("shutdown_file_search");
  s.stop_folder_automation = stand_in("stop_folder_automation");
  s.shutdown_translation_server = stand_in("shutdown_translation_server");
  s.stop_text_recognition = stand_in("stop_text_recognition");
  s.cancel_disk_space_jobs = stand_in("cancel_disk_space_jobs");
  return s;
}

const DesktopServices& services_of(shell::AppHandle& app) {
  if (const auto* wired = app.services().get<DesktopServices>()) return *wired;
  // Built once, on the first call that finds no table, and then shared. Since the lookup above
  // comes first, a table installed later takes over from the next call.
  static const DesktopServices fallback = stand_in_services();
  return fallback;
}

// The fallback replaces a whole table, never single entries, so start from stand_in_services() and
// overwrite what is real; an entry left empty would throw when called.
void install_services(shell::AppHandle& app, std::shared_ptr<DesktopServices> services) {
  app.services().manage(std::move(services), "DesktopServices");
}

}  // namespace app::services
