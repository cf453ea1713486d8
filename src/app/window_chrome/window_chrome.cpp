/*
 * Wraps the shell's windows and layered surfaces in the interfaces that the shadow and visibility
 * modules work with. The four functions at the end are the way in; they turn null into null, so
 * the adapters they make can use their pointers untested. A corner window leads to a shadow owner,
 * which creates surfaces and installs hooks. Events for those hooks come back through
 * HookSubclass, which wraps the window again for the length of one call.
 */
#include "app/window_chrome/window_chrome.h"

#include "shell/checked_hide.h"
#include "shell/main_thread.h"
#include "shell/native_window.h"
#include "shell/not_supported.h"
#include "shell/window.h"

namespace app::window_chrome {
namespace {

namespace chrome = platform::window_shadow;
namespace visibility = platform::window_visibility;

// A platform window, held (or, inside its own hooks, only seen).
class ShellShadowOwner final : public chrome::ShadowOwner {
 public:
  // The methods work through `native_`, while `held_` is there only to keep the window alive. When
  // `held_` is null, the owner must not outlive the window it was given.
  ShellShadowOwner(shell::NativeWindow& native, std::shared_ptr<shell::NativeWindow> held)
      : native_(native), held_(std::move(held)) {}

  // Lets ShellShadowSurface::show_below get from an owner back to the shell's window.
  shell::NativeWindow& native() const { return native_; }

  base::Status clear_clip_region() override { return native_.clear_clip_region(); }
  base::Result<chrome::OwnerState> state() const override { return native_.state(); }
  base::Result<chrome::PhysicalSize> client_size() const override { return native_.client_size(); }
  base::Result<chrome::PhysicalPoint> client_origin() const override { return native_.client_origin(); }
  base::Result<chrome::PhysicalRect> nearest_monitor() const override { return native_.nearest_monitor(); }
  std::uint32_t dpi() const override { return native_.dpi(); }
  base::Result<std::unique_ptr<chrome::ShadowSurface>> create_surface() const override;
  base::Status add_hook(std::uint32_t id, std::shared_ptr<chrome::OwnerHook> hook) override;
  std::shared_ptr<chrome::OwnerHook> find_hook(std::uint32_t id) const override;

 private:
  shell::NativeWindow& native_;
  std::shared_ptr<shell::NativeWindow> held_;
};

class ShellShadowSurface final : public chrome::ShadowSurface {
 public:
  explicit ShellShadowSurface(std::unique_ptr<shell::LayeredSurface> surface) : surface_(std::move(surface)) {}
  base::Status update(std::span<const std::uint8_t> pixels, chrome::PhysicalSize size,
                      chrome::PhysicalPoint at) override {
    return surface_->update(pixels, size, at);
  }
  base::Status show_below(const chrome::ShadowOwner& owner, chrome::PhysicalPoint at,
                          chrome::PhysicalSize size) override {
    // The layered surface needs a real shell window to go below. An owner of another class makes
    // this cast null and gets a "not supported" failure.
    const auto* shell_owner = dynamic_cast<const ShellShadowOwner*>(&owner);
    if (!shell_owner) return base::fail(shell::not_supported_text("show_below"));
    return surface_->show_below(shell_owner->native(), at, size);
  }
  void hide() override { surface_->hide(); }

 private:
  std::unique_ptr<shell::LayeredSurface> surface_;
};

// The shell's hook on a platform window, carrying the chrome's hook.
class HookSubclass final : public shell::NativeSubclass {
 public:
  explicit HookSubclass(std::shared_ptr<chrome::OwnerHook> hook) : hook(std::move(hook)) {}
  void on_native_event(shell::NativeWindow& window, shell::NativeEventKind kind) override {
    // This owner sits on the stack and holds nothing, since the window is there while its own
    // event is being handled. A hook must not keep the reference after on_owner_event returns.
    ShellShadowOwner owner(window, nullptr);
    hook->on_owner_event(owner, kind);
  }
  // Public so that find_hook can return the same hook that add_hook was given, without the wrapper
  // around it.
  std::shared_ptr<chrome::OwnerHook> hook;
};

// Has three outcomes: an error from the window is passed on, a window that gives no surface yields
// a success holding null, and otherwise the surface is wrapped. Callers must therefore test the
// pointer as well as the Result.
base::Result<std::unique_ptr<chrome::ShadowSurface>> ShellShadowOwner::create_surface() const {
  auto surface = native_.create_layered_surface();
  if (!surface) return base::fail(surface.error());
  if (!*surface) return std::unique_ptr<chrome::ShadowSurface>();
  return std::unique_ptr<chrome::ShadowSurface>(std::make_unique<ShellShadowSurface>(std::move(*surface)));
}

base::Status ShellShadowOwner::add_hook(std::uint32_t id, std::shared_ptr<chrome::OwnerHook> hook) {
  return native_.add_subclass(id, std::make_shared<HookSubclass>(std::move(hook)));
}

std::shared_ptr<chrome::OwnerHook> ShellShadowOwner::find_hook(std::uint32_t id) const {
  // A subclass of another class under this id fails the cast, so it reads as "no hook", just like
  // an unused id.
  auto subclass = std::dynamic_pointer_cast<HookSubclass>(native_.find_subclass(id));
  return subclass ? subclass->hook : nullptr;
}

class ShellCornerWindow final : public chrome::CornerWindow {
 public:
  explicit ShellCornerWindow(std::shared_ptr<shell::Window> window) : window_(std::move(window)) {}
  const std::string& label() const override { return window_->label(); }
  // Keeps a missing application apart from work that the main thread did not take.
  // ShellVisibilityWindow answers false for both.
  chrome::MainThreadRun run_on_main_thread(const std::function<void()>& work) override {
    auto app = window_->app();
    if (!app) return chrome::MainThreadRun::NoApplication;
    return shell::run_on_main_thread(*app, work) ? chrome::MainThreadRun::Ran : chrome::MainThreadRun::Dropped;
  }
  // Asks for the platform window on each call and stores nothing. A null window becomes a failure
  // here, so a successful result holds an owner that can be used directly.
  base::Result<std::shared_ptr<chrome::ShadowOwner>> owner() const override {
    auto native = window_->native_window();
    if (!native) return base::fail(native.error());
    if (!*native) return base::fail(shell::not_supported_text("native_window"));
    return shadow_owner(std::move(*native));
  }

 private:
  std::shared_ptr<shell::Window> window_;
};

class ShellVisibilityWindow final : public visibility::VisibilityWindow {
 public:
  explicit ShellVisibilityWindow(std::shared_ptr<shell::Window> window) : window_(std::move(window)) {}
  const std::string& label() const override { return window_->label(); }
  bool run_on_main_thread(const std::function<void()>& work) override {
    auto app = window_->app();
    return app && shell::run_on_main_thread(*app, work);
  }
  // Passes its status back, unlike the two show methods below, whose interface returns nothing and
  // so leaves their failures with no way to the caller.
  base::Status hide_checked() override { return shell::hide_window_checked(*window_); }
  void show_without_focus() override {
    base::ignore_result(window_->show_without_focus(), "best-effort window chrome; the window may be gone");
  }
  void show_minimized_without_focus() override {
    base::ignore_result(window_->show_minimized_without_focus(), "best-effort window chrome; the window may be gone");
  }

 private:
  std::shared_ptr<shell::Window> window_;
};

class ShellWindowLookup final : public visibility::WindowLookup {
 public:
  explicit ShellWindowLookup(std::shared_ptr<shell::AppHandle> app) : app_(std::move(app)) {}
  // If the application finds no window for the label, visibility_window passes the null through.
  // Each call that finds one makes a new adapter, so compare windows by label and not by pointer.
  std::shared_ptr<visibility::VisibilityWindow> window(std::string_view label) override {
    return visibility_window(app_->get_window(label));
  }

 private:
  std::shared_ptr<shell::AppHandle> app_;
};

}  // namespace

std::shared_ptr<chrome::ShadowOwner> shadow_owner(std::shared_ptr<shell::NativeWindow> native) {
  if (!native) return nullptr;
  // Refers to the window itself, not to the shared pointer, so it stays valid after `native` is
  // moved into the owner, which then keeps that window alive.
  shell::NativeWindow& seen = *native;
  return std::make_shared<ShellShadowOwner>(seen, std::move(native));
}

std::shared_ptr<chrome::CornerWindow> corner_window(std::shared_ptr<shell::Window> window) {
  if (!window) return nullptr;
  return std::make_shared<ShellCornerWindow>(std::move(window));
}

std::shared_ptr<visibility::VisibilityWindow> visibility_window(std::shared_ptr<shell::Window> window) {
  if (!window) return nullptr;
  return std::make_shared<ShellVisibilityWindow>(std::move(window));
}

std::shared_ptr<visibility::WindowLookup> window_lookup(std::shared_ptr<shell::AppHandle> app) {
  if (!app) return nullptr;
  return std::make_shared<ShellWindowLookup>(std::move(app));
}

}  // namespace app::window_chrome
