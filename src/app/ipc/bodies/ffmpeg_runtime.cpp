// Bodies of the ffmpeg runtime and the download cancel: check_ffmpeg, delete_ffmpeg_runtime, download_ffmpeg_runtime,
// get_ffmpeg_runtime_status, cancel_dependency_downloads.
#include "app/ipc/bodies/outside_runtimes.h"
#include "native_runtime/dependencies/cancel.h"
#include "app/services/tool_services.h"
#include "base/log.h"
#include "shell/app.h"

namespace app::ipc::bodies {

namespace {
constexpr std::string_view kRuntimeLogTarget = "native_runtime::dependencies";
}  // namespace

namespace deps = native_runtime::dependencies;

base::Result<bool> check_ffmpeg(ToolServices& services) { return services.ffmpeg_runtime.check(); }

base::Status delete_ffmpeg_runtime(ToolServices& services, const CallingWindow& window) {
  // Only removal and download check the window; the check and the status query take none and
  // answer any caller.
  if (!is_main_window(window)) return forbidden();
  return services.ffmpeg_runtime.remove();
}

base::Result<RuntimeStatus> download_ffmpeg_runtime(shell::AppHandle& app, ToolServices& services,
                                                    const CallingWindow& window,
                                                    const std::optional<std::string>& source) {
  if (!is_main_window(window)) return forbidden();
  // A window that cannot take an event must not stop the download.
  auto emit = [&app](std::string_view event, std::string_view json) {
    // The result is dropped on purpose, so a failed emit does not reach the download.
    base::ignore_result(app.emit(event, json), "a notice only; a closed window needs none");
  };
  // The lambda borrows emit and source from this frame, so the job must be over before the
  // function returns.
  return base::log::logged_job(kRuntimeLogTarget, "FFmpeg runtime download and install",
                               [&] { return services.ffmpeg_runtime.download(emit, source); });
}

base::Result<RuntimeStatus> get_ffmpeg_runtime_status(ToolServices& services) { return services.ffmpeg_runtime.detect(); }

// Success says only that the cancel was requested, not that a download has stopped.
base::Status cancel_dependency_downloads() {
  // The deps:: prefix matters: without it the name would find this very function, which would call
  // itself without end.
  deps::cancel_dependency_downloads();
  return {};
}

}  // namespace app::ipc::bodies
