// Global hot keys on X11: a passive key grab on the root window for each
// key, in every combination of the lock modifiers, and an event filter that
// sees the grabbed presses and releases before GDK does.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "os/portal/global_shortcuts.h"
#include "shell/gtk/internal.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
// Xlib's macros would rewrite our names.
#undef Status

namespace shell::gtk {
namespace {

// An X key grab matches the modifier state exactly, so a key grabbed without the lock bits would
// go unseen while Caps Lock or the Mod2 lock is on. Each hot key is therefore grabbed four times:
// Ctrl+a as Control, Control+Lock, Control+Mod2 and Control+Lock+Mod2.
constexpr unsigned kIgnoredModifiers[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The modifiers that tell hot keys apart. Masking an event's state with this drops the lock and
// mouse button bits: Control|Mod2 (4 + 16 = 20) becomes Control (4).
constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

class X11HotkeysImpl final : public GlobalShortcuts {
 public:
  explicit X11HotkeysImpl(std::weak_ptr<GtkApp> app) : app_(std::move(app)) {
    // A null window makes the filter see every X event GDK receives. It holds a bare `this`, so
    // the destructor has to remove it with the same function and data.
    gdk_window_add_filter(nullptr, filter, this);
  }
  ~X11HotkeysImpl() override {
    gdk_window_remove_filter(nullptr, filter, this);
    std::vector<Entry> left;
    {
      // The entries are moved out under the lock, and the X round trips follow without it.
      std::lock_guard lock(mutex_);
      left.swap(entries_);
    }
    for (const auto& entry : left) ungrab(entry.keycode, entry.hotkey.modifiers);
  }

  base::Status register_hotkey(const Hotkey& hotkey, HotkeyHandler handler) override {
    // Runs on the main thread while the caller waits, like every other change to the entries, so
    // no second registration of the key can slip in between the check and the push_back.
    return on_main(app_, [this, hotkey, handler = std::move(handler)]() mutable -> base::Status {
      // is_registered takes mutex_ itself and the mutex is not recursive, so this check must come
      // before the lock below.
      if (is_registered(hotkey)) return base::fail("hot key is already registered");
      Display* display = x_display();
      if (!display) return base::fail("global hot keys need an X11 display");
      const KeyCode keycode = XKeysymToKeycode(display, hotkey.keysym);
      // Zero must not reach XGrabKey, where it means AnyKey and would grab the whole keyboard.
      if (keycode == 0) return base::fail("the key has no key code on this keyboard");
      GdkDisplay* gdk = gdk_display_get_default();
      gdk_x11_display_error_trap_push(gdk);
      for (const unsigned extra : kIgnoredModifiers) {
        XGrabKey(display, keycode, (hotkey.modifiers & kModifierMask) | extra, DefaultRootWindow(display), False,
                 GrabModeAsync, GrabModeAsync);
      }
      // X reports errors asynchronously: the sync brings in a refused grab while the trap is still
      // there to catch it.
      XSync(display, False);
      if (gdk_x11_display_error_trap_pop(gdk) != 0) {
        // One refused combination fails the whole hot key, so those that did succeed are given
        // back.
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
      // Keeps the entry past the lock, since its key code is still needed for the ungrab.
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
    // True from a reported press to its release; the filter uses it to drop auto-repeat and to
    // match releases.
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
    // Errors are ignored because the callers have nothing left to undo.
    gdk_x11_display_error_trap_pop_ignored(gdk);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11HotkeysImpl*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    // Compared for presses only. If Ctrl+Alt+a is held and Ctrl comes up first, the release of a
    // carries Alt alone, yet it still belongs to the entry that is down.
    const unsigned modifiers = event->xkey.state & kModifierMask;
    // Copied out under the lock and called after it, so a handler may itself ask is_registered
    // without deadlock.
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
    // No entry matched, so the key goes on to GDK as ordinary input.
    if (!handler) return GDK_FILTER_CONTINUE;
    if (auto app = self->app_.lock()) handler(*app, hotkey, state);
    return GDK_FILTER_REMOVE;
  }

  std::weak_ptr<GtkApp> app_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The portal's key text for a hot key: "CTRL+ALT+a".
std::string portal_trigger(const Hotkey& hotkey) {
  // The modifier order is fixed, so equal hot keys give equal text; on_activation relies on this
  // to find the entry. Control and Shift with F5 give "CTRL+SHIFT+F5".
  std::string text;
  if (hotkey.modifiers & Hotkey::kControl) text += "CTRL+";
  if (hotkey.modifiers & Hotkey::kAlt) text += "ALT+";
  if (hotkey.modifiers & Hotkey::kShift) text += "SHIFT+";
  if (hotkey.modifiers & Hotkey::kSuper) text += "LOGO+";
  const gchar* name = gdk_keyval_name(hotkey.keysym);
  // GDK answers null for a key value it has no name for, and a null must not be appended to a
  // string.
  text += name ? name : "";
  return text;
}

// Wayland desktops with the portal's global shortcuts: the desktop binds the
// keys (it may ask the user first), and presses come back from the portal.
// Binding waits for the desktop, so it runs on a thread of its own; a key
// counts as ours from the moment it is asked for.
class PortalHotkeysImpl final : public GlobalShortcuts {
 public:
  explicit PortalHotkeysImpl(std::weak_ptr<GtkApp> app) : app_(std::move(app)) {}
  ~PortalHotkeysImpl() override {
    {
      // Set under the lock so the binder cannot miss the wake-up between testing its condition and
      // going to sleep.
      std::lock_guard lock(mutex_);
      quitting_ = true;
    }
    wake_.notify_all();
    // Waits out a bind in progress; the client may go only afterwards, because the binder calls it
    // without a lock.
    if (binder_.joinable()) binder_.join();
    client_.reset();
  }

  // The client calls back on its own thread: presses go to the main thread.
  void attach(std::unique_ptr<os::portal::GlobalShortcutsClient> client) {
    // The client must be in place before the thread starts. Call this once: assigning over a
    // running thread would end the program.
    client_ = std::move(client);
    binder_ = std::thread([this] { run_binder(); });
  }

  void on_activation(const std::string& id, bool pressed) {
    auto app = app_.lock();
    if (!app) return;
    std::weak_ptr<GtkApp> weak = app_;
    app->post_to_main_thread([this, weak, id, pressed] {
      auto owner = weak.lock();
      if (!owner) return;
      HotkeyHandler handler;
      Hotkey hotkey;
      {
        std::lock_guard lock(mutex_);
        // Looked up when the task runs, not when the key was pressed, so a key unregistered in the
        // meantime is dropped.
        for (const auto& entry : entries_) {
          if (portal_trigger(entry.hotkey) == id) {
            handler = entry.handler;
            hotkey = entry.hotkey;
          }
        }
      }
      if (handler) handler(*owner, hotkey, pressed ? HotkeyState::Pressed : HotkeyState::Released);
    });
  }

  base::Status register_hotkey(const Hotkey& hotkey, HotkeyHandler handler) override {
    {
      std::lock_guard lock(mutex_);
      for (const auto& entry : entries_) {
        if (entry.hotkey == hotkey) return base::fail("hot key is already registered");
      }
      entries_.push_back({hotkey, std::move(handler)});
      // Each change of the set gets a new number, which the binder compares with the last one it
      // handled.
      ++wanted_;
    }
    wake_.notify_all();
    // Success means only that the key was asked for. If the desktop refuses later, that is logged
    // and the entry stays.
    return base::ok();
  }

  base::Status unregister_hotkey(const Hotkey& hotkey) override {
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.hotkey == hotkey; });
      if (it == entries_.end()) return base::fail("hot key is not registered");
      entries_.erase(it);
      ++wanted_;
    }
    wake_.notify_all();
    return base::ok();
  }

  bool is_registered(const Hotkey& hotkey) const override {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.hotkey == hotkey; });
  }

 private:
  struct Entry {
    Hotkey hotkey;
    HotkeyHandler handler;
  };

  // Binds the wanted set whenever it changes; the last change wins.
  void run_binder() {
    // Starts equal to wanted_, so nothing is bound before the first registration. Changes made
    // during a bind are merged: if set 1 is being bound while wanted_ goes to 3, the next round
    // binds set 3 and set 2 is skipped.
    std::uint64_t bound = 0;
    while (true) {
      std::vector<os::portal::ShortcutBinding> bindings;
      std::uint64_t generation = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return quitting_ || wanted_ != bound; });
        if (quitting_) return;
        generation = wanted_;
        for (const auto& entry : entries_) {
          const std::string trigger = portal_trigger(entry.hotkey);
          // The trigger text doubles as the identifier that on_activation compares.
          bindings.push_back({trigger, "PlovArix Desktop: " + trigger, trigger});
        }
      }
      // Called without the lock, so registering and looking up keys do not wait for the desktop.
      if (auto done = client_->bind(bindings, std::chrono::seconds(120)); !done) {
        base::log::warn("shell::gtk::hotkeys", "the desktop did not bind the global shortcuts: " + done.error());
      }
      // Also set after a failure: the same set is not tried again until it changes.
      bound = generation;
    }
  }

  std::weak_ptr<GtkApp> app_;
  std::unique_ptr<os::portal::GlobalShortcutsClient> client_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> entries_;
  std::uint64_t wanted_ = 0;
  bool quitting_ = false;
  std::thread binder_;
};

// Wayland desktops without the portal's global shortcuts keep every key to
// themselves: the desktop's own keyboard settings bind a key to one of the
// program's command-line actions instead.
class DesktopKeysOnly final : public GlobalShortcuts {
 public:
  base::Status register_hotkey(const Hotkey&, HotkeyHandler) override { return base::fail(std::string(kDesktopKeysOnly)); }
  base::Status unregister_hotkey(const Hotkey&) override { return base::fail("hot key is not registered"); }
  bool is_registered(const Hotkey&) const override { return false; }
};

}  // namespace

// Without a display the X11 variant is chosen too, and its registrations then fail with an error.
// Otherwise the portal is tried, and DesktopKeysOnly is the fallback when its client cannot be
// opened.
std::unique_ptr<GlobalShortcuts> make_hotkeys(std::weak_ptr<GtkApp> app) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || GDK_IS_X11_DISPLAY(display)) return std::make_unique<X11HotkeysImpl>(std::move(app));
  auto owner = app.lock();
  if (!owner) return std::make_unique<DesktopKeysOnly>();
  auto portal = std::make_unique<PortalHotkeysImpl>(app);
  // The callback needs the object before the client exists. The bare pointer stays valid when the
  // unique_ptr is returned, as the object itself does not move.
  PortalHotkeysImpl* seen = portal.get();
  auto client = os::portal::GlobalShortcutsClient::open(
      owner->env(), [seen](const std::string& id, bool pressed) { seen->on_activation(id, pressed); });
  if (!client) return std::make_unique<DesktopKeysOnly>();
  portal->attach(std::move(*client));
  return portal;
}

}  // namespace shell::gtk
