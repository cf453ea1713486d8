// Global hot keys of the headless backend: a table of registrations that a
// test presses through.
#include "shell/headless/internal.h"

namespace shell::headless_detail {

// The duplicate check and the insertion share one lock, so two threads cannot both add the same
// hot key. A repeated registration fails and keeps the first handler.
base::Status HeadlessShortcuts::register_hotkey(const Hotkey& hotkey, HotkeyHandler handler) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, h] : entries_) {
    if (key == hotkey) return base::fail("hot key is already registered");
  }
  entries_.emplace_back(hotkey, std::move(handler));
  return base::ok();
}

base::Status HeadlessShortcuts::unregister_hotkey(const Hotkey& hotkey) {
  std::lock_guard lock(mutex_);
  // Registration keeps hot keys unique, so erasing shrinks the table by one or leaves it alone,
  // and an unchanged size means nothing matched.
  const auto before = entries_.size();
  std::erase_if(entries_, [&](const auto& e) { return e.first == hotkey; });
  if (entries_.size() == before) return base::fail("hot key is not registered");
  return base::ok();
}

bool HeadlessShortcuts::is_registered(const Hotkey& hotkey) const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, h] : entries_) {
    if (key == hotkey) return true;
  }
  return false;
}

// Hands out a copy, so press_hotkey runs the handler with the mutex released and the handler may
// itself register or unregister hot keys.
HotkeyHandler HeadlessShortcuts::find(const Hotkey& hotkey) const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, h] : entries_) {
    if (key == hotkey) return h;
  }
  return nullptr;
}

}  // namespace shell::headless_detail

namespace shell {

using headless_detail::on_loop;

bool HeadlessApp::press_hotkey(const Hotkey& hotkey, HotkeyState state) {
  auto handler = impl_->shortcuts.find(hotkey);
  if (!handler) return false;
  on_loop(*this, [this, handler, hotkey, state] { handler(*this, hotkey, state); });
  // True means a handler was found; on_loop discards whether it ran.
  return true;
}

GlobalShortcuts* HeadlessApp::global_shortcuts() { return &impl_->shortcuts; }

}  // namespace shell
