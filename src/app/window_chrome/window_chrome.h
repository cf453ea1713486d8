#pragma once
// The shell's windows as the window chrome and the hide routines see them:
// each module declares the few window operations it needs, and these
// adapters give them the shell's windows.
#include <memory>

#include "platform/window_shadow/chrome_window.h"
#include "platform/window_visibility/visibility_window.h"

namespace shell {
class AppHandle;
class NativeWindow;
class Window;
}  // namespace shell

namespace app::window_chrome {

// The platform window beneath a shell window (null stays null).
std::shared_ptr<platform::window_shadow::ShadowOwner> shadow_owner(std::shared_ptr<shell::NativeWindow> native);
std::shared_ptr<platform::window_shadow::CornerWindow> corner_window(std::shared_ptr<shell::Window> window);
std::shared_ptr<platform::window_visibility::VisibilityWindow> visibility_window(std::shared_ptr<shell::Window> window);
// The application's windows by label; holds the application.
std::shared_ptr<platform::window_visibility::WindowLookup> window_lookup(std::shared_ptr<shell::AppHandle> app);

}  // namespace app::window_chrome
