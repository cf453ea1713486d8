/*
 * Routes window and run events to the services and the tray, and lets an exit through in two
 * passes. The first exit request is prevented while a blocking task stops clipboard history, marks
 * the ClipboardShutdown gate stopped and requests the exit again. That request passes, and the
 * Exit event then runs the service stops. Window events are sorted by label first and by kind
 * second.
 */
#include "app/lifecycle/events.h"

#include <memory>
#include <optional>

#include "app/lifecycle/main_window.h"
#include "app/services/services.h"
#include "app/services/tool_services.h"
#include "app/tray/tray.h"
#include "base/log.h"
#include "base/runtime.h"
#include "native_runtime/pdf/compress_write/pdf_compress_write.h"
#include "shell/app.h"
#include "shell/window.h"

namespace app::lifecycle {
namespace {

constexpr std::string_view kScreenshotHistory = "screenshot-history";
constexpr std::string_view kScreenshotHistoryMenu = "screenshot-history-menu";

using services::services_of;

// Made on the main thread, in the first exit request.
ClipboardShutdown& clipboard_shutdown_of(shell::AppHandle& app) {
  // The gate is read back from the application's services, so the reference handed out is to the
  // object they own and each later request sees the same phase.
  if (auto* gate = app.services().get<ClipboardShutdown>()) return *gate;
  app.services().manage(std::make_shared<ClipboardShutdown>(), "ClipboardShutdown");
  return *app.services().get<ClipboardShutdown>();
}

// Clipboard history's side of an exit request: nothing once it has stopped;
// otherwise the exit waits, and the first request starts the stop.
void begin_clipboard_history_shutdown(shell::AppHandle& app, shell::ExitRequest& request, std::optional<int> code) {
  auto& gate = clipboard_shutdown_of(app);
  if (gate.phase() == ClipboardShutdown::Phase::Stopped) return;
  // Comes before begin(), because a request that arrives during the stop must be held too: two
  // quick quits give two prevented exits but one task.
  request.prevent_exit();
  if (!gate.begin()) return;  // a stop is under way already
  std::weak_ptr<shell::AppHandle> weak = app.shared_handle();
  // A request without a code is repeated as 0, one with 3 as 3. Only the request that started the
  // stop is repeated; the code of one held meanwhile is dropped.
  const int again = code.value_or(0);
  // The weak handle keeps a waiting task from prolonging the application's life. The gate is
  // captured by reference, so it may be touched only once the lock has succeeded.
  app.runtime().spawn_blocking([weak, &gate, again] {
    auto owner = weak.lock();
    if (!owner) return;  // the application is gone
    base::log::info(kRunnerTarget, "exit: stop_clipboard_history");
    services_of(*owner).stop_clipboard_history(*owner);
    // Must precede request_exit: while the phase is still Stopping, the repeated request would be
    // held and nothing would ask again.
    gate.finished();
    owner->request_exit(again);
  });
}

}  // namespace

void handle_window_event(shell::Window& window, const shell::WindowEvent& event) {
  auto app = window.app();
  const std::string label = window.label();
  // Takes each event of these windows, Destroyed included, so the switch below never sees them.
  if (label.starts_with("file-search-")) {
    if (app) services_of(*app).on_search_window_event(*app, window, event);
    return;
  }
  const bool history_window = label == kScreenshotHistory || label == kScreenshotHistoryMenu;
  // Only these three kinds are diverted. A Destroyed event of a history window falls through to
  // the switch, which still reports its label.
  if (app && history_window &&
      (event.kind == shell::WindowEventKind::CloseRequested || event.kind == shell::WindowEventKind::Focused ||
       event.kind == shell::WindowEventKind::Moved)) {
    services_of(*app).on_screenshot_window_event(*app, window, event);
    return;
  }
  switch (event.kind) {
    case shell::WindowEventKind::Resized:
    case shell::WindowEventKind::ScaleFactorChanged:
      if (label == kMainWindow && app) {
        if (auto main = app->get_window(kMainWindow)) services_of(*app).refresh_main_window_corner_radius(*app, *main);
      }
      return;
    case shell::WindowEventKind::CloseRequested:
      if (!event.close) return;
      if (label == kColorPickerOverlay) {
        event.close->prevent_close();
        base::ignore_result(window.hide(), "best-effort window chrome; the window may be gone");
        if (app) show_main_window(*app);
      } else if (label == kMainWindow) {
        event.close->prevent_close();
        // The hide is handed over as a callback so that the tray decides whether it runs. If it
        // fails, the close stays prevented and only a warning is logged.
        auto hide = [&window] { return hide_window_checked(window); };
        auto hidden = app ? tray::close_main_window(*app, hide) : hide();
        if (!hidden) base::log::warn(kRunnerTarget, kHideAfterCloseWarning);
      }
      return;
    case shell::WindowEventKind::QuitRequested:
      if (label == kMainWindow && app) {
        base::log::info(kRunnerTarget, "quit key pressed in main");
        tray::request_tray_quit(*app);
      }
      return;
    case shell::WindowEventKind::Destroyed:
      if (app) services_of(*app).on_screenshot_window_destroyed(*app, label);
      return;
    default:
      return;
  }
}

void stop_services_for_exit(shell::AppHandle& app) {
  using Stop = services::DesktopServices::AppJob services::DesktopServices::*;
  struct Step {
    const char* name;
    Stop stop;
  };
  using S = services::DesktopServices;
  // Row order is running order. Each entry named here must hold a callable, since calling an empty
  // std::function throws and would skip the later stops.
  static constexpr Step kSteps[] = {
      {"finish_display_preview", &S::finish_display_preview},
      {"stop_keep_awake", &S::stop_keep_awake},
      {"run_taskbar_engine_guard", &S::run_taskbar_engine_guard},
      {"shutdown_file_search", &S::shutdown_file_search},
      {"stop_folder_automation", &S::stop_folder_automation},
      {"shutdown_translation_server", &S::shutdown_translation_server},
      {"stop_text_recognition", &S::stop_text_recognition},
      {"cancel_disk_space_jobs", &S::cancel_disk_space_jobs},
  };
  const auto& s = services_of(app);
  for (const auto& step : kSteps) {
    // Logged before the call, so a stop that hangs is the last one named in the log.
    base::log::info(kRunnerTarget, std::string("exit: ") + step.name);
    (s.*step.stop)(app);
  }
  // Chunked outputs still being written would leave their hidden partial files behind.
  base::log::info(kRunnerTarget, "exit: discard_open_output_sessions");
  // Skipped when no tool services were installed; the compression sessions are discarded either
  // way.
  if (auto* tools = services::tool_services_of(app)) tools->output_sessions.discard_open_pdf_enhance_sessions();
  native_runtime::pdf::discard_open_pdf_compress_sessions();
  // A provider call would hold the runtime's shutdown for up to its time-out.
  base::log::info(kRunnerTarget, "exit: end_ai_provider_calls");
  if (auto* tools = services::tool_services_of(app)) tools->ai_provider.end_running_calls();
  base::log::info(kRunnerTarget, "exit: services stopped");
}

void handle_run_event(shell::AppHandle& app, shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEventKind::ExitRequested:
      if (event.exit_request) begin_clipboard_history_shutdown(app, *event.exit_request, event.exit_request->code());
      return;
    case shell::RunEventKind::Exit:
      stop_services_for_exit(app);
      return;
    default:
      return;
  }
}

}  // namespace app::lifecycle
