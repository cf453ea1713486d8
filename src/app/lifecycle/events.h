#pragma once
// The window-event and run-event handlers, and the hold on every exit until
// clipboard history has stopped recording and closed its store.
#include <atomic>

namespace shell {
class AppHandle;
class Window;
struct WindowEvent;
struct RunEvent;
}  // namespace shell

namespace app::lifecycle {

inline constexpr char kHideAfterCloseWarning[] = "Unable to hide main window after system close request";

// `main` and the colour-picker overlay are never closed by the system: main
// is hidden (checked) while the tray can bring it back and otherwise quits
// through the tray's quit; the overlay is hidden and main shown. Ctrl+Q in
// main quits the same way. A resize or scale change of main refreshes its
// rounded corners; a destroyed window is reported to quick screenshot.
void handle_window_event(shell::Window& window, const shell::WindowEvent& event);

// Exit requested: held back until clipboard history has stopped, which then
// asks for the exit again with the same code. Exit: the services stop in
// their fixed order.
void handle_run_event(shell::AppHandle& app, shell::RunEvent& event);

// Clipboard history's stop before an exit: running, stopping, stopped.
class ClipboardShutdown {
 public:
  enum class Phase { Running, Stopping, Stopped };
  // True for the one request that starts the stop.
  bool begin() {
    Phase expected = Phase::Running;
    return phase_.compare_exchange_strong(expected, Phase::Stopping);
  }
  void finished() { phase_.store(Phase::Stopped); }
  Phase phase() const { return phase_.load(); }

 private:
  std::atomic<Phase> phase_{Phase::Running};
};

// Runs the stops of the exit, in their order.
void stop_services_for_exit(shell::AppHandle& app);

}  // namespace app::lifecycle
