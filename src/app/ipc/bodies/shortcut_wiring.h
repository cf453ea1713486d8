#pragma once
// What the bodies of the global shortcuts and of the colour picker share:
// the shell's hot keys as the shortcut owners use them, and the picker
// shortcut's start-up and removal for one application.
#include "base/result.h"
#include "native_runtime/shortcuts/service.h"
#include "shell/types.h"

namespace shell {
class AppHandle;
}

namespace app::ipc::bodies {

// The hot key of a parsed shortcut: its X11 modifiers and key symbol.
shell::Hotkey hotkey_for(const ::native_runtime::shortcuts::ParsedShortcut& shortcut);

// The application's global hot keys; fails while the shell has none installed.
class ShellShortcutService final : public ::native_runtime::shortcuts::ShortcutService {
 public:
  explicit ShellShortcutService(shell::AppHandle& app) : app_(app) {}
  base::Status register_shortcut(const ::native_runtime::shortcuts::ParsedShortcut& shortcut,
                                 ::native_runtime::shortcuts::ShortcutHandler handler) override;
  base::Status unregister_shortcut(const ::native_runtime::shortcuts::ParsedShortcut& shortcut) override;
  bool is_registered(const ::native_runtime::shortcuts::ParsedShortcut& shortcut) const override;

 private:
  shell::AppHandle& app_;
};

// The picker shortcut's start-up, and its removal when global shortcuts go off.
void init_picker_shortcut(shell::AppHandle& app);
base::Status remove_picker_shortcut(shell::AppHandle& app);

}  // namespace app::ipc::bodies
