#pragma once
// The whisper model download: one at a time (a second request, or one during
// a model deletion, is refused), from the download server's mirrors into
// "ggml-<id>.bin.part" resumed from its length, checked by size and SHA-256,
// and renamed into the models folder. "small" always becomes the current
// model; the others only when none is configured. Progress goes to every
// window as "transcription-model-download-progress"; the download stops on
// `cancel_dependency_downloads`.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/transcription/models/catalogue.h"
#include "os/env.h"
#include "payload/shared_records.h"
#include "platform/dependency_download/artifacts.h"

namespace base {
class Runtime;
}

namespace native_runtime::transcription::model_download {

inline constexpr std::string_view kProgressEvent = "transcription-model-download-progress";
inline constexpr std::string_view kUserAgent = "PlovArix/3.4.0 offline-model-manager";
inline constexpr std::string_view kUnknownSource = "Unknown model download source";
inline constexpr std::string_view kCannotDownload = "Cannot download model: ";
// Below the download server's base, before the model's file name.
inline constexpr std::string_view kMirrorFolder = "models/whisper/";

// Whether the download server can give `model`: a published digest, and the
// file itself where the server is a build's own package folder.
bool whisper_model_downloadable(const platform::dependency_download::DownloadSettings& downloads,
                                const models::TranscriptionModel& model);

struct WhisperDownloadTools {
  os::Env& env;
  // The digest jobs.
  base::Runtime& runtime;
  const models::TranscriptionCatalogue& catalogue;
  const platform::dependency_download::DownloadSettings& downloads;
  // Sends an event with its JSON payload to every window.
  std::function<void(std::string_view event, const std::string& payload)> emit;
};

// Blocking: runs in the command's task; the digests go to `runtime`.
base::Result<payload::ModelDownloadResult> download_whisper_model(WhisperDownloadTools& tools,
                                                                  std::string_view model_id,
                                                                  const std::optional<std::string>& source);

}  // namespace native_runtime::transcription::model_download
