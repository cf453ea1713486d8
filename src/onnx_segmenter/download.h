#pragma once
// The matting model download: one transfer at a time from the program's
// download server into "modnet.onnx.part" (resumed from its length), the
// part file checked by size and SHA-256 and renamed over the model file,
// which then becomes the current model. A request that finds a download
// running waits for it and answers from what it left on disk. Progress goes
// to every window as "matting-model-progress".
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/env.h"
#include "payload/shared_records.h"
#include "platform/dependency_download/artifacts.h"
#include "platform/dependency_download/model_packages.h"

namespace base {
class Runtime;
}

namespace onnx_segmenter {

inline constexpr std::string_view kMattingProgressEvent = "matting-model-progress";
inline constexpr std::string_view kMattingUserAgent = "PlovArix/3.4.0 matting-model-manager";
// Below the download server's base, whatever the catalogue's file name.
inline constexpr std::string_view kMattingDownloadPath = "models/modnet.onnx";
inline constexpr std::string_view kUnknownSource = "matting:unknown-source";
inline constexpr std::string_view kSharedTaskFailed = "matting:download-failed:shared-task";

// Whether the download server can give the model `id`: a published digest,
// and the file itself where the server is a build's own package folder.
bool matting_model_downloadable(const platform::dependency_download::DownloadSettings& downloads,
                                const platform::dependency_download::ModelPackageSettings& packages,
                                std::string_view model_id);

struct MattingDownloadTools {
  os::Env& env;
  // The digest jobs.
  base::Runtime& runtime;
  const platform::dependency_download::DownloadSettings& downloads;
  // The published digest of each model.
  const platform::dependency_download::ModelPackageSettings& packages;
  // Sends an event with its JSON payload to every window.
  std::function<void(std::string_view event, const std::string& payload)> emit;
};

// Blocking: runs in the command's task; the digests go to `runtime`.
base::Result<payload::ModelDownloadResult> manage_matting_model_download(MattingDownloadTools& tools,
                                                                         std::string_view model_id,
                                                                         const std::optional<std::string>& source);

// Asks a running download, and every request waiting for it, to stop.
void cancel_matting_model_download();

}  // namespace onnx_segmenter
