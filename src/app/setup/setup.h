#pragma once
// The setup hook: run once on the main thread when the event loop is ready
// and `main` exists.
#include <optional>

#include "base/result.h"
#include "shell/tray.h"

namespace shell {
class AppHandle;
}

namespace app::setup {

inline constexpr char kFitWarning[] = "Unable to fit main window to monitor work area: ";

struct SetupInputs {
  // The default window icon; the tray takes it (none stops start-up).
  std::optional<shell::Image> window_icon;
  bool launched_with_autostart = false;
};

// Leftovers, logging, tray language, tray menu and icon, clipboard resume,
// the main window's fit, then the start-up services. A failure of logging or
// of the tray is fatal for start-up.
base::Status setup_application(shell::AppHandle& app, const SetupInputs& inputs);

// The logging plugin: standard output and the 40000-byte file in the
// application's log folder, at level Info.
base::Status start_logging(shell::AppHandle& app);

}  // namespace app::setup
