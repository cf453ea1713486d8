// Bodies of the global shortcuts: check_global_shortcut, set_global_shortcuts_enabled, shortcut_registration_status;
// the shell's hot keys as the shortcut owners see them, and the start-up entry of the picker shortcut.
#include <array>

#include "app/ipc/bodies/desktop_services.h"
#include "app/ipc/bodies/quick_screenshot.h"
#include "app/ipc/bodies/shortcut_wiring.h"
#include "app/ipc/bodies/workbench.h"
#include "app/services/services.h"
#include "native_runtime/shortcuts/enabled_flag.h"
#include "shell/app.h"
#include "shell/shortcuts.h"

namespace app::ipc::bodies {

namespace sc = ::native_runtime::shortcuts;

namespace {

// Sent to the main webview by the callback that set_global_shortcuts_enabled hands to the shortcut
// service.
constexpr std::string_view kPreferencesChangedEvent = "screenshot-preferences-changed";
// The error of registering and unregistering when the shell has no hot key service; is_registered
// answers false in that case.
constexpr std::string_view kNoHotkeys = "global shortcuts are not installed";

// The capture and launcher shortcuts belong to quick screenshot and the
// launcher. Their start-ups are the application's wired services.
void start_capture_shortcut(shell::AppHandle& app) { services::services_of(app).init_screenshot_state(app); }
void start_launcher_shortcut(shell::AppHandle& app) { services::services_of(app).apply_launcher_shortcut(app); }

}  // namespace

// Translates the modifiers one by one, because the two sets of flags are separate types whose bits
// need not match. A shortcut with kShift and kControl gets exactly these two shell flags; bits
// outside the four tested are dropped.
shell::Hotkey hotkey_for(const sc::ParsedShortcut& shortcut) {
  shell::Hotkey hotkey;
  if (shortcut.modifiers & sc::kShift) hotkey.modifiers |= shell::Hotkey::kShift;
  if (shortcut.modifiers & sc::kControl) hotkey.modifiers |= shell::Hotkey::kControl;
  if (shortcut.modifiers & sc::kAlt) hotkey.modifiers |= shell::Hotkey::kAlt;
  if (shortcut.modifiers & sc::kSuper) hotkey.modifiers |= shell::Hotkey::kSuper;
  hotkey.keysym = sc::key_symbol(shortcut);
  return hotkey;
}

base::Status ShellShortcutService::register_shortcut(const sc::ParsedShortcut& shortcut, sc::ShortcutHandler handler) {
  auto* keys = app_.global_shortcuts();
  if (!keys) return base::fail(std::string(kNoHotkeys));
  // The closure owns the handler and a copy of the shortcut, since it runs on key events long
  // after this call has returned. The handler is given the parsed shortcut, not the shell's hot
  // key.
  shell::HotkeyHandler on_key = [handler = std::move(handler), shortcut](shell::AppHandle&, const shell::Hotkey&,
                                                                          shell::HotkeyState state) {
    // An empty handler is skipped, as calling it would throw. A state other than Pressed is
    // reported as Released.
    if (handler) handler(shortcut, state == shell::HotkeyState::Pressed ? sc::KeyState::Pressed : sc::KeyState::Released);
  };
  return keys->register_hotkey(hotkey_for(shortcut), std::move(on_key));
}

base::Status ShellShortcutService::unregister_shortcut(const sc::ParsedShortcut& shortcut) {
  auto* keys = app_.global_shortcuts();
  if (!keys) return base::fail(std::string(kNoHotkeys));
  // The hot key is computed again from the shortcut, not remembered. Registering, unregistering
  // and asking must therefore all go through hotkey_for, or they would not name the same key.
  return keys->unregister_hotkey(hotkey_for(shortcut));
}

bool ShellShortcutService::is_registered(const sc::ParsedShortcut& shortcut) const {
  auto* keys = app_.global_shortcuts();
  return keys && keys->is_registered(hotkey_for(shortcut));
}

void install_shortcut_services(services::DesktopServices& services) {
  // Wires only the start-up of the picker shortcut. The capture and launcher start-ups are
  // separate services, which must be wired elsewhere before the shortcuts are switched on.
  services.init_screen_picker_shortcut = [](shell::AppHandle& app) { init_picker_shortcut(app); };
}

base::Status check_global_shortcut(shell::AppHandle& app, const CallingWindow& webview, const std::string& shortcut) {
  // The service is a thin view of the application's hot keys, so a temporary one is enough for the
  // check.
  ShellShortcutService service(app);
  return sc::check_global_shortcut(webview.label(), service, shortcut);
}

// Pairs the start of each owner with its removal and leaves the switching to the shortcut service.
// Starts return nothing, while removals return a result, so only a removal can report failure to
// the service directly. The callbacks refer to the application, which must live until they have
// run.
base::Result<bool> set_global_shortcuts_enabled(shell::AppHandle& app, const CallingWindow& webview, bool value) {
  // In this order: the colour picker, the capture, the launcher.
  const std::array<sc::ShortcutOwner, 3> owners{
      sc::ShortcutOwner{[&app] { init_picker_shortcut(app); }, [&app] { return remove_picker_shortcut(app); }},
      sc::ShortcutOwner{[&app] { start_capture_shortcut(app); }, [&app] { return remove_capture_shortcut(app); }},
      sc::ShortcutOwner{[&app] { start_launcher_shortcut(app); }, [&app] { return remove_launcher_shortcut(app); }}};
  return sc::set_global_shortcuts_enabled(app.env(), webview.label(), value, owners, [&app] {
    base::ignore_result(app.emit_to(sc::kMainWebview, kPreferencesChangedEvent, "null"),
                        "a notice only; a closed window needs none");
  });
}

base::Result<bool> shortcut_registration_status(os::Env& env) { return sc::global_shortcuts_enabled(env); }

}  // namespace app::ipc::bodies
