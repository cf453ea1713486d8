// Bodies of the custom backgrounds: clear_custom_background, import_custom_background, get_custom_background_media_url,
// log_custom_background_event.
#include <string_view>

#include "app/ipc/blocking.h"
#include "app/ipc/bodies/desktop_services.h"
#include "app/services/tool_services.h"
#include "base/log.h"
#include "native_runtime/core/custom_background/background_commands.h"
#include "native_runtime/core/custom_background/background_import.h"
#include "shell/app.h"

namespace app::ipc::bodies {

namespace {

namespace cb = ::native_runtime::core::custom_background;

// Both lambdas hold app by reference, so the handle must outlive the host and every copy of it.
cb::BackgroundHost host_of(shell::AppHandle& app) {
  return cb::BackgroundHost{
      [&app] { return app.app_data_dir(); },
      [&app](std::string_view event, std::string_view payload_json) { return app.emit(event, payload_json); }};
}

}  // namespace

base::Status clear_custom_background(shell::AppHandle& app, const CallingWindow& window) {
  if (!is_main_window(window)) return forbidden();
  return cb::clear_custom_background(host_of(app), app.env());
}

// Runs on the blocking pool; imports wait for each other inside.
base::Result<CustomBackgroundImport> import_custom_background(shell::AppHandle& app, ToolServices& services,
                                                              const CallingWindow& window,
                                                              const std::string& source_path,
                                                              const std::optional<std::string>& job_id) {
  if (!is_main_window(window)) return forbidden();
  // The refusal above comes before the logged job, so a call from another window never starts one.
  return base::log::logged_job("native_runtime::core::custom_background", "custom background import",
                               [&]() -> base::Result<CustomBackgroundImport> {
    // The lambda borrows the arguments by reference instead of copying them, which holds only
    // because this call waits for the outcome before it returns.
    auto outcome = run_on_blocking_pool(app.runtime(), [&app, &services, &source_path, &job_id] {
      return cb::import_custom_background(host_of(app), services.env(), services.ffmpeg, source_path, job_id);
    });
    // Two results are nested here: the outer one fails when the pool could not finish the work,
    // and gets the worker prefix; the inner one is the import's own error and passes on unchanged.
    if (!outcome) return base::fail(std::string(cb::kImportWorkerFailed) + outcome.error());
    if (!*outcome) return base::fail(std::move(outcome->error()));
    return CustomBackgroundImport{std::move((*outcome)->path), std::move((*outcome)->media_type)};
  });
}

base::Result<std::optional<std::string>> get_custom_background_media_url(shell::AppHandle& app,
                                                                         ToolServices& services,
                                                                         const std::string& path) {
  // Unlike the import and the clearing, this has no main-window check, so other windows can ask
  // for the URL too.
  return cb::get_custom_background_media_url(host_of(app), services.env(), services.media_server, path);
}

// Only a fixed word reaches the log; the page's own text never does.
base::Status log_custom_background_event(const std::string& event) {
  // Takes the text before the first colon: "media-error:code 4" gives "media-error". Without a
  // colon, find returns npos and substr keeps the whole text, so a bare "media-error" is
  // recognised as well.
  const std::string_view head = std::string_view(event).substr(0, event.find(':'));
  // The match is exact, so "Media-Error" or an empty event becomes "unknown". The view may point
  // into event, which outlives its use here.
  const std::string_view word = head == "media-error" || head == "resolve-failed" ? head : "unknown";
  base::log::info(cb::kLogTarget, "Custom background event: " + std::string(word));
  return {};
}

}  // namespace app::ipc::bodies
