#pragma once
// The program-wide switch of every global shortcut, kept in
// "global-shortcuts.json" in the product data folder as the bare JSON text
// "true" or "false". A missing or unreadable file means on; the file is read
// on every call, through the caller's Env.
#include <functional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "native_runtime/shortcuts/service.h"

namespace os {
class Env;
}

namespace native_runtime::shortcuts {

inline constexpr std::string_view kGlobalShortcutsFile = "global-shortcuts.json";
inline constexpr std::string_view kMainWebview = "main";

// The flag as the file's text holds it: a JSON boolean with only white space
// around it, anything else is true.
bool read_enabled_flag_text(std::string_view text);

// Never fails: true whenever the file does not say false.
bool global_shortcuts_enabled(os::Env& env);

// Replaces the file with "true" or "false" (parent folders made as needed);
// the system's error text, or the product data folder's, on failure.
base::Status store_global_shortcuts_enabled(os::Env& env, bool value);

// One owner of a global shortcut, as the switch sees it.
struct ShortcutOwner {
  // Registers the owner's stored shortcut when shortcuts are on (and none
  // otherwise); handles its own failures.
  std::function<void()> start;
  // Removes the owner's registration.
  std::function<base::Status()> remove;
};

// Body of `check_global_shortcut`: only the webview "main" may ask.
base::Status check_global_shortcut(std::string_view caller, ShortcutService& service, std::string_view text);

// Body of `set_global_shortcuts_enabled`: only "main" may switch. The owners
// are started (switching on) or removed (switching off) in their order; a
// failed removal sets the flag back on, starts every owner again and returns
// the removal's text. `announce` runs after a change that went through.
base::Result<bool> set_global_shortcuts_enabled(os::Env& env, std::string_view caller, bool value,
                                                std::span<const ShortcutOwner> owners,
                                                const std::function<void()>& announce);

}  // namespace native_runtime::shortcuts
