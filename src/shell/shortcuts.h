#pragma once
// Global hot keys: keys the program answers while another program has the
// keyboard focus.
#include <functional>
#include <string_view>

#include "base/result.h"
#include "shell/types.h"

namespace shell {

class AppHandle;

// The refusal of every key on a desktop that lets programs take none
// (Wayland without the portal's global shortcuts).
inline constexpr std::string_view kDesktopKeysOnly = "global keys are the desktop's own here";

using HotkeyHandler = std::function<void(AppHandle&, const Hotkey&, HotkeyState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails when the key is ours already or another program holds it.
  virtual base::Status register_hotkey(const Hotkey& hotkey, HotkeyHandler handler) = 0;
  virtual base::Status unregister_hotkey(const Hotkey& hotkey) = 0;
  virtual bool is_registered(const Hotkey& hotkey) const = 0;
};

}  // namespace shell
