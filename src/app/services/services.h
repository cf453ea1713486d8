#pragma once
// What the setup hook, the tray and the window and run handlers ask of the
// tool services. Every entry starts as a stand-in that does nothing but write
// a debug line (or, for the two leftover purges, does the small job itself);
// the assembly replaces entries with the real services as they land, and
// tests replace them with recorders.
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "shell/menu.h"
#include "shell/types.h"

namespace os {
class Env;
}
namespace shell {
class AppHandle;
class Window;
struct WindowEvent;
}  // namespace shell

namespace app::services {

struct DesktopServices {
  using AppJob = std::function<void(shell::AppHandle&)>;

  // Start-up: leftovers of earlier runs (no logging yet).
  AppJob purge_image_stitch_pdf_sessions;
  AppJob purge_pdf_to_image_sessions;
  // Start-up: services, in the order the hook calls them.
  AppJob resume_clipboard_recording;
  AppJob init_screen_picker_shortcut;
  AppJob init_screenshot_state;
  AppJob init_file_search;
  AppJob apply_launcher_shortcut;
  AppJob init_folder_state;

  // Tray: clipboard history's recording flag and its status item.
  std::function<bool(shell::AppHandle&)> clipboard_recording;
  std::function<void(shell::AppHandle&, shell::TrayCheckItem item, std::string lang)> clipboard_tray_status_text;
  AppJob spawn_clipboard_toggle;
  // Tray: the start-with-the-system item.
  std::function<base::Status(shell::AppHandle&, shell::TrayCheckItem item)> sync_autostart_menu_item;
  AppJob toggle_autostart_from_tray;
  // Tray: a capture started as the capture shortcut starts one, in a task of
  // its own.
  AppJob spawn_screenshot_capture;

  // Window events.
  std::function<void(shell::AppHandle&, shell::Window& main)> refresh_main_window_corner_radius;
  std::function<void(shell::AppHandle&, const std::string& label)> on_screenshot_window_destroyed;
  // Every event of the three search windows.
  std::function<void(shell::AppHandle&, shell::Window&, const shell::WindowEvent&)> on_search_window_event;
  // Close requests and focus changes of the history bubble and its menu.
  std::function<void(shell::AppHandle&, shell::Window& window, const shell::WindowEvent& event)>
      on_screenshot_window_event;

  // Exit: clipboard history stops recording and closes its store (may block;
  // runs off the main thread), then the stops in their order.
  AppJob stop_clipboard_history;
  AppJob finish_display_preview;
  AppJob stop_keep_awake;
  AppJob run_taskbar_engine_guard;
  AppJob shutdown_file_search;
  AppJob stop_folder_automation;
  AppJob shutdown_translation_server;
  AppJob stop_text_recognition;
  AppJob cancel_disk_space_jobs;
};

// Every entry set to its stand-in.
DesktopServices stand_in_services();

// The services an application was wired with; the stand-ins when none were.
const DesktopServices& services_of(shell::AppHandle& app);
void install_services(shell::AppHandle& app, std::shared_ptr<DesktopServices> services);


}  // namespace app::services
