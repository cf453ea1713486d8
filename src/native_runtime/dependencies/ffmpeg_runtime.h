#pragma once
// The managed ffmpeg runtime: download (resumable, digest-checked), install,
// status, availability and removal. The service's calls are the bodies of the
// commands `download_ffmpeg_runtime`, `get_ffmpeg_runtime_status`,
// `check_ffmpeg` and `delete_ffmpeg_runtime`; all are blocking and run on a
// runtime worker.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/exclusive_flag.h"
#include "base/result.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "native_runtime/dependencies/runtime_status.h"
#include "platform/dependency_download/artifacts.h"

namespace os {
class Env;
}

namespace native_runtime::dependencies {

// Sends one event to every window: the event name and the payload's JSON text
// (key order matters, so the payload travels as written text). Failures to
// deliver are the emitter's to ignore.
using EventEmitter = std::function<void(std::string_view event, std::string_view payload_json)>;

inline constexpr std::string_view kFfmpegProgressEvent = "ffmpeg-runtime-download-progress";
inline constexpr std::string_view kFfmpegBusy = "An FFmpeg download is already in progress";
inline constexpr std::string_view kFfmpegDownloadPartName = "ffmpeg-download.gz.part";
inline constexpr std::string_view kFfmpegLegacyPartName = "ffmpeg-download.zip.part";

// True while a download or a removal runs.
base::ExclusiveFlag& ffmpeg_download_in_progress();

// The accepted names (trimmed, ASCII lower-cased): auto, china, official,
// auto-china, auto-official; all give the one mirror of the download server.
base::Result<std::vector<platform::dependency_download::DownloadMirror>> ffmpeg_download_mirrors(
    const platform::dependency_download::DownloadSettings& downloads, std::string_view source);

class FfmpegRuntime {
 public:
  // All three must outlive the service.
  FfmpegRuntime(os::Env& env, FfmpegLocator& locator, const platform::dependency_download::DownloadSettings& downloads)
      : env_(env), locator_(locator), downloads_(downloads) {}

  // "source": absent means "auto". Answers the status found after installing.
  base::Result<RuntimeStatus> download(const EventEmitter& emit, const std::optional<std::string>& source);
  // The status of whatever the locator finds; "Cannot detect FFmpeg runtime" when the job faults.
  base::Result<RuntimeStatus> detect();
  // Whether an ffmpeg is found; never an error.
  base::Result<bool> check();
  base::Status remove();

 private:
  base::Result<std::filesystem::path> runtime_dir() const;

  os::Env& env_;
  FfmpegLocator& locator_;
  const platform::dependency_download::DownloadSettings& downloads_;
};

}  // namespace native_runtime::dependencies
