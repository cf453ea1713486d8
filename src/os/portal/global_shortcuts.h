#pragma once
// Global shortcuts through the desktop portal (org.freedesktop.portal.
// GlobalShortcuts, portal 1.17 and later): on Wayland a program may not grab
// keys itself, so it names its shortcuts with a preferred key each and the
// desktop binds them, possibly after asking the user. Presses arrive as the
// portal's Activated and Deactivated signals.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace os {
class Env;
}

namespace os::portal {

struct ShortcutBinding {
  std::string id;           // ours, stable: the portal reports presses by it
  std::string description;  // shown by the desktop
  std::string trigger;      // preferred keys, "CTRL+ALT+a" (modifiers CTRL, ALT, SHIFT, LOGO; a key name)
};

class GlobalShortcutsClient {
 public:
  // Called on a thread of the client's own with a bound id and whether the
  // keys went down (true) or up.
  using Activation = std::function<void(const std::string& id, bool pressed)>;

  // "no global shortcuts portal" when the portal lacks the interface.
  static base::Result<std::unique_ptr<GlobalShortcutsClient>> open(const Env& env, Activation activation);
  ~GlobalShortcutsClient();
  GlobalShortcutsClient(const GlobalShortcutsClient&) = delete;
  GlobalShortcutsClient& operator=(const GlobalShortcutsClient&) = delete;

  // Replaces every binding by `bindings`, in a session of their own (the
  // earlier one is closed); an empty list only closes. Blocking: the desktop
  // may ask the user first.
  base::Status bind(const std::vector<ShortcutBinding>& bindings, std::chrono::milliseconds timeout);

  struct Impl;

 private:
  GlobalShortcutsClient() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace os::portal
