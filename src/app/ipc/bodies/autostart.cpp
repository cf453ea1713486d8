// Bodies of autostart: get_autostart, set_autostart, the managed state AutostartState and the tray's hooks.
#include "native_runtime/core/autostart/autostart.h"

#include "app/ipc/bodies/desktop_services.h"
#include "shell/app.h"
#include "shell/emit.h"

namespace app::ipc::bodies {

namespace as = ::native_runtime::core::autostart;

namespace {

// Announces the changes to every window of the application.
class AppEvents final : public as::AutostartEvents {
 public:
  // Keeps only a reference to the application, so an instance must not outlive the call it is
  // built for; the functions below create it on the stack.
  explicit AppEvents(shell::AppHandle& app) : app_(app) {}
  void autostart_changed(const as::AutostartStatus& status) override {
    base::ignore_result(shell::emit_value(app_, as::kAutostartChangedEvent, status),
                        "a notice only; a closed window needs none");
  }
  void autostart_failed() override {
    // The payload is JSON text, so an event without data still has to send the literal null.
    base::ignore_result(app_.emit(as::kAutostartErrorEvent, "null"), "a notice only; a closed window needs none");
  }

 private:
  shell::AppHandle& app_;
};

// Turns an unregistered state into an error, so after the check callers may write **state: the
// first star opens the result, the second follows the pointer. The pointer does not own the state.
base::Result<as::AutostartState*> state_of(shell::AppHandle& app) {
  auto* state = app.states().get<as::AutostartState>();
  if (!state) return base::fail("Startup setting unavailable");
  return state;
}

}  // namespace

std::shared_ptr<as::AutostartState> make_autostart_state() { return std::make_shared<as::AutostartState>(); }

base::Result<AutostartStatus> get_autostart(shell::AppHandle& app) {
  auto state = state_of(app);
  if (!state) return base::fail(state.error());
  return as::get_autostart(app.env(), **state);
}

// A call from another window is refused before the state is looked up, so it gets the forbidden
// answer even when the state is missing.
base::Result<AutostartStatus> set_autostart(shell::AppHandle& app, const CallingWindow& window, bool enabled) {
  if (!is_main_window(window)) return forbidden();
  auto state = state_of(app);
  if (!state) return base::fail(state.error());
  AppEvents events(app);
  return as::set_autostart(app.env(), **state, enabled, events);
}

base::Status sync_autostart_menu_item(shell::AppHandle& app, std::shared_ptr<as::TrayCheckItem> item) {
  auto state = state_of(app);
  if (!state) return base::fail(state.error());
  return as::sync_autostart_menu_item(app.env(), **state, std::move(item));
}

// Nothing is returned to the tray, so a missing state is reported through the error event instead.
// That is why the event sender is created before the lookup.
void toggle_autostart_from_tray(shell::AppHandle& app) {
  AppEvents events(app);
  auto state = state_of(app);
  if (!state) {
    events.autostart_failed();
    return;
  }
  as::toggle_autostart_from_tray(app.env(), **state, events);
}

}  // namespace app::ipc::bodies
