#pragma once
// The tray: its menu in two languages, the handlers of menu choices and icon
// clicks, and the quit that asks the main page first.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/menu.h"
#include "shell/tray.h"

namespace shell {
class AppHandle;
class Window;
}  // namespace shell

namespace app::tray {

inline constexpr char kTrayId[] = "main-tray";
inline constexpr char kShowItem[] = "show";
inline constexpr char kClipboardItem[] = "clipboard-toggle";
inline constexpr char kAutostartItem[] = "autostart-toggle";
inline constexpr char kScreenshotItem[] = "screenshot";
inline constexpr char kQuitItem[] = "quit";
inline constexpr char kTrayQuitEvent[] = "plovarix:tray-quit";
inline constexpr char kAutostartReadWarning[] = "Unable to read Windows startup setting";
inline constexpr char kAutostartLogTarget[] = "native_runtime::core_runtime::window";

struct TrayTexts {
  std::string_view show;
  std::string_view clipboard_recording;
  std::string_view clipboard_not_recording;
  std::string_view autostart;
  std::string_view screenshot;
  std::string_view quit;
};

// Chinese for exactly "zh", English for anything else.
const TrayTexts& tray_texts(std::string_view lang);
std::string_view clipboard_status_text(std::string_view lang, bool recording);

// Items show, clipboard-toggle, autostart-toggle, screenshot (a capture
// without the shortcut), quit. Hands the clipboard item and the language to
// clipboard history and the autostart item to the autostart service (a
// failure there disables the item and logs a warning).
base::Result<std::shared_ptr<shell::Menu>> build_tray_menu(shell::AppHandle& app, std::string_view lang);

// Rebuilds the menu in `lang` and puts it on "main-tray" (when there is one).
base::Status set_tray_lang(shell::AppHandle& app, std::string_view lang);

void handle_tray_menu_event(shell::AppHandle& app, std::string_view item_id);
// Only a left click, reported on release, shows main.
void handle_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event);

// Dispatches "plovarix:tray-quit" in main's page; the page answers through
// complete_tray_quit. Without a main window (or without its page process,
// or before its first page has loaded) the exit is asked for at once.
void request_tray_quit(shell::AppHandle& app);
// The script run in main's page for the handshake.
std::string_view tray_quit_script();

// Main only: ready true asks for the exit (code 0), anything else shows main.
void complete_tray_quit(shell::Window& caller, bool ready);

// Whether a notification area shows "main-tray", so that its menu can bring
// main back and quit.
bool tray_reachable(shell::AppHandle& app);

// The user closes main (the system's close or the page's close button): it
// hides while the tray can bring it back. With no notification area showing
// the tray a hidden main could never come back nor quit, so the tray's quit
// runs instead.
base::Status close_main_window(shell::AppHandle& app, const std::function<base::Status()>& hide);

}  // namespace app::tray
