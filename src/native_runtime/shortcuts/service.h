#pragma once
// The system-wide hot-key registration as the shortcut owners use it. The
// application wires it to the shell's global hot keys; its own error texts
// are passed through only where the owners say so.
#include <functional>
#include <string_view>

#include "base/result.h"
#include "native_runtime/shortcuts/shortcut.h"

namespace native_runtime::shortcuts {

enum class KeyState { Pressed, Released };

// Called on whatever thread the service delivers keys on.
using ShortcutHandler = std::function<void(const ParsedShortcut&, KeyState)>;

class ShortcutService {
 public:
  virtual ~ShortcutService() = default;
  // Fails when this program holds the shortcut already or the system refuses
  // it (another program holds it). An empty handler ignores the key.
  virtual base::Status register_shortcut(const ParsedShortcut& shortcut, ShortcutHandler handler) = 0;
  virtual base::Status unregister_shortcut(const ParsedShortcut& shortcut) = 0;
  virtual bool is_registered(const ParsedShortcut& shortcut) const = 0;
};

// Unregisters a shortcut given as text, parsed by the grammar alone.
base::Status unregister_shortcut_text(ShortcutService& service, std::string_view text);

// Whether the shortcut could be registered now, tested by registering and
// unregistering it: nothing on success, else "shortcut:invalid",
// "shortcut:input-method", "shortcut:in-use" or "shortcut:failed". Leaves no
// registration behind.
base::Status probe_shortcut_available(ShortcutService& service, std::string_view text);

}  // namespace native_runtime::shortcuts
