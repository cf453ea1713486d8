// Global hot keys on X11: a passive key grab on the root window for each
// key, in every combination of the lock modifiers, and an event filter that
// sees the grabbed presses and releases before GDK does.
#include <mutex>

#include "base/log.h"
#include "shell/gtk/internal.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
// Xlib's macros would rewrite our names.
#undef Status

namespace shell::gtk {
namespace {

constexpr unsigned kIgnoredModifiers[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

class X11HotkeysImpl final : public GlobalShortcuts {
 public:
  explicit X11HotkeysImpl(std::weak_ptr<GtkApp> app) : app_(std::move(app)) {
    gdk_window_add_filter(nullptr, filter, this);
  }
  ~X11HotkeysImpl() override {
    gdk_window_remove_filter(nullptr, filter, this);
    std::vector<Entry> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(entries_);
    }
    for (const auto& entry : left) ungrab(entry.keycode, entry.hotkey.modifiers);
  }

  base::Status register_hotkey(const Hotkey& hotkey, HotkeyHandler handler) override {
    return on_main(app_, [this, hotkey, handler = std::move(handler)]() mutable -> base::Status {
      if (is_registered(hotkey)) return base::fail("hot key is already registered");
      Display* display = x_display();
      if (!display) return base::fail("global hot keys need an X11 display");
      const KeyCode keycode = XKeysymToKeycode(display, hotkey.keysym);
      if (keycode == 0) return base::fail("the key has no key code on this keyboard");
      GdkDisplay* gdk = gdk_display_get_default();
      gdk_x11_display_error_trap_push(gdk);
      for (const unsigned extra : kIgnoredModifiers) {
        XGrabKey(display, keycode, (hotkey.modifiers & kModifierMask) | extra, DefaultRootWindow(display), False,
                 GrabModeAsync, GrabModeAsync);
      }
      XSync(display, False);
      if (gdk_x11_display_error_trap_pop(gdk) != 0) {
        ungrab(keycode, hotkey.modifiers);
        return base::fail("the hot key is held by another program");
      }
      std::lock_guard lock(mutex_);
      entries_.push_back({hotkey, keycode, std::move(handler), false});
      return base::ok();
    });
  }

  base::Status unregister_hotkey(const Hotkey& hotkey) override {
    return on_main(app_, [this, hotkey]() -> base::Status {
      std::optional<Entry> removed;
      {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
          if (it->hotkey == hotkey) {
            removed = std::move(*it);
            entries_.erase(it);
            break;
          }
        }
      }
      if (!removed) return base::fail("hot key is not registered");
      ungrab(removed->keycode, hotkey.modifiers);
      return base::ok();
    });
  }

  bool is_registered(const Hotkey& hotkey) const override {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.hotkey == hotkey) return true;
    }
    return false;
  }

 private:
  struct Entry {
    Hotkey hotkey;
    KeyCode keycode;
    HotkeyHandler handler;
    bool down;
  };

  static Display* x_display() {
    GdkDisplay* gdk = gdk_display_get_default();
    if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(gdk);
  }

  void ungrab(KeyCode keycode, unsigned modifiers) {
    Display* display = x_display();
    if (!display) return;
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    for (const unsigned extra : kIgnoredModifiers) {
      XUngrabKey(display, keycode, (modifiers & kModifierMask) | extra, DefaultRootWindow(display));
    }
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11HotkeysImpl*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const unsigned modifiers = event->xkey.state & kModifierMask;
    HotkeyHandler handler;
    Hotkey hotkey;
    HotkeyState state = event->type == KeyPress ? HotkeyState::Pressed : HotkeyState::Released;
    {
      std::lock_guard lock(self->mutex_);
      for (auto& entry : self->entries_) {
        if (entry.keycode != event->xkey.keycode) continue;
        if (state == HotkeyState::Pressed) {
          if ((entry.hotkey.modifiers & kModifierMask) != modifiers) continue;
          // Auto-repeat sends more presses while the key is held: report one.
          if (entry.down) return GDK_FILTER_REMOVE;
        } else if (!entry.down) {
          continue;  // the modifiers may already be up when the key comes up
        }
        entry.down = state == HotkeyState::Pressed;
        handler = entry.handler;
        hotkey = entry.hotkey;
        break;
      }
    }
    if (!handler) return GDK_FILTER_CONTINUE;
    if (auto app = self->app_.lock()) handler(*app, hotkey, state);
    return GDK_FILTER_REMOVE;
  }

  std::weak_ptr<GtkApp> app_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_hotkeys(std::weak_ptr<GtkApp> app) {
  return std::make_unique<X11HotkeysImpl>(std::move(app));
}

}  // namespace shell::gtk
