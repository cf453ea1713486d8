// Bodies of the ffmpeg runtime and the download cancel: check_ffmpeg, delete_ffmpeg_runtime, download_ffmpeg_runtime,
// get_ffmpeg_runtime_status, cancel_dependency_downloads. None is built yet: each answers "Command NAME is not built
// yet".
#include "app/ipc/bodies/outside_runtimes.h"

PLOVARIX_NOT_BUILT_YET("check_ffmpeg", "delete_ffmpeg_runtime", "download_ffmpeg_runtime", "get_ffmpeg_runtime_status",
                       "cancel_dependency_downloads")

namespace app::ipc::bodies {

base::Result<bool> check_ffmpeg() { return not_built("check_ffmpeg"); }

base::Status delete_ffmpeg_runtime() { return not_built("delete_ffmpeg_runtime"); }

base::Result<RuntimeStatus> download_ffmpeg_runtime(shell::AppHandle&, const std::optional<std::string>&) {
  return not_built("download_ffmpeg_runtime");
}

base::Result<RuntimeStatus> get_ffmpeg_runtime_status() { return not_built("get_ffmpeg_runtime_status"); }

base::Status cancel_dependency_downloads() { return not_built("cancel_dependency_downloads"); }

}  // namespace app::ipc::bodies
