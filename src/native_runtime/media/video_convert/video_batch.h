#pragma once
// The command `convert_video_batch`: 1 to 30 videos into one target format,
// at most two files at a time, each by the per-file worker. Everything is
// checked before any work starts; the encoders are chosen once per batch;
// workers are counted in the order they finish. A cancel stops the
// dispatch, ends the running ffmpeg trees and fails the command.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/media/media_inputs.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
}
namespace native_runtime::dependencies {
class FfmpegLocator;
}

namespace native_runtime::media::video_convert {

inline constexpr std::string_view kVideoMissingInput = "video-convert:missing-input";
inline constexpr std::string_view kVideoTooManyFiles = "video-convert:too-many-files";
inline constexpr std::string_view kVideoInvalidInput = "video-convert:invalid-input";
inline constexpr std::string_view kVideoInputTooLarge = "video-convert:input-too-large";
inline constexpr std::string_view kVideoDuplicateInput = "video-convert:duplicate-input";
inline constexpr std::string_view kVideoWorkerFailed = "Video worker failed: ";
inline constexpr std::size_t kMaxVideoInputs = 30;
inline constexpr std::size_t kVideoWorkerSlots = 2;

struct VideoBatchRequest {
  std::vector<std::string> input_paths;
  std::string output_dir;
  std::string target_format;
};

// 1 to 30 inputs (the count before any path), each a regular file of 1 byte
// to 10 GiB with a video extension, the same canonical file at most once.
base::Result<std::vector<std::filesystem::path>> validate_video_inputs(os::Env& env,
                                                                       const std::vector<std::string>& paths);

// Not blank, allowed by the path gate, made when missing, a folder, allowed
// again; "video-convert:output-path" otherwise. The text as given is what
// the answer reports; the canonical folder is where work happens.
base::Result<OutputDir> prepare_video_output_dir(os::Env& env, std::string_view folder);

// The command; its answer has no size keys.
base::Result<core::conversion::ImageBatchResult> convert_video_batch(base::Runtime& runtime, os::Env& env,
                                                                     dependencies::FfmpegLocator& ffmpeg,
                                                                     const core::conversion::EmitEvent& emit,
                                                                     const VideoBatchRequest& request);

}  // namespace native_runtime::media::video_convert
