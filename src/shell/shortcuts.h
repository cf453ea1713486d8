#pragma once
// Global hot keys: keys the program answers while another program has the
// keyboard focus.
#include <functional>

#include "base/result.h"
#include "shell/types.h"

namespace shell {

class AppHandle;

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
