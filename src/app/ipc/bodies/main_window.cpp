// Bodies of the main window's corner radius and hiding: set_window_corner_radius, hide_main_window.
// Also the managed state WindowCornerRadiusState, created empty, and the refresh of the corners on resizes.
#include "app/ipc/bodies/desktop_services.h"
#include "app/services/services.h"
#include "app/tray/tray.h"
#include "app/window_chrome/window_chrome.h"
#include "platform/window_shadow/corner_radius.h"
#include "platform/window_visibility/window_visibility.h"
#include "shell/app.h"
#include "shell/window.h"

namespace app::ipc::bodies {

namespace shadow = ::platform::window_shadow;

// Each call makes a separate state. The resize refresh finds its state by type in app.states(), so
// the object that set_window_corner_radius writes to must be the one registered there, or a resize
// would work from other values.
std::shared_ptr<shadow::WindowCornerRadiusState> make_window_corner_radius_state() {
  return std::make_shared<shadow::WindowCornerRadiusState>();
}

base::Status set_window_corner_radius(const CallingWindow& window, std::uint32_t radius,
                                      const std::optional<bool>& shadow, shadow::WindowCornerRadiusState& state) {
  if (!window.window) return base::ok();  // no window: not "main"
  // An absent shadow is passed on as absent, not turned into false, so the callee can tell "not
  // given" from "off".
  return shadow::set_window_corner_radius(*window_chrome::corner_window(window.window), radius, shadow, state);
}

base::Status hide_main_window(const CallingWindow& window) {
  namespace visibility = ::platform::window_visibility;
  // A missing window is an error here, whereas set_window_corner_radius answers it with success.
  // The null test must come first, because label() is read through the same pointer.
  if (!window.window || window.window->label() != "main") return base::fail(std::string(visibility::kMainOnly));
  auto app = window.window->app();
  // Nothing is hidden yet: the lambda is handed to the tray code or called on the next line. It
  // refers to the caller's window, so it must not be kept beyond this call.
  auto hide = [&window] { return visibility::hide_main_window(*window_chrome::visibility_window(window.window)); };
  // Without an app handle there is no tray code to go through, so the window is hidden directly.
  return app ? tray::close_main_window(*app, hide) : hide();
}

// The hook captures nothing and looks up state and window on each call, so it can stay in services
// long after this function returns.
void install_window_chrome_services(::app::services::DesktopServices& services) {
  services.refresh_main_window_corner_radius = [](shell::AppHandle& app, shell::Window& main) {
    auto* state = app.states().get<shadow::WindowCornerRadiusState>();
    // The window is looked up again by label because corner_window takes an owning handle, while
    // the hook receives only a reference.
    auto window = app.get_window(main.label());
    // If the state is not registered or the window can no longer be found, the refresh is skipped
    // without an error.
    if (state && window) shadow::refresh_main_window_corner_radius(*state, *window_chrome::corner_window(std::move(window)));
  };
}

}  // namespace app::ipc::bodies
