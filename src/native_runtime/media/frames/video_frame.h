#pragma once
// The command `extract_video_frame`: the frame of a video at a time, as a
// PNG or JPEG file in a chosen folder, under "<stem>_frame_<ms>ms" (then
// "_1" ...), never over an existing file. One ffmpeg run under the
// conversion guard; it and the duration probe are the tracked conversion
// child while they run, so cancel_convert ends them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_input.h"
#include "payload/record.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
}
namespace native_runtime::dependencies {
class FfmpegLocator;
}
namespace native_runtime::media {
struct MediaWorkFile;
}

namespace native_runtime::media::frames {

inline constexpr std::string_view kVideoFrameProgressEvent = "video-frame-progress";
inline constexpr std::string_view kFrameInvalidTimestamp = "video-frame:invalid-timestamp";
inline constexpr std::string_view kFrameInvalidFormat = "video-frame:invalid-format";
inline constexpr std::string_view kFrameOutOfRange = "video-frame:timestamp-out-of-range";
inline constexpr std::string_view kFrameEngineFailed = "video-frame:engine-failed";
inline constexpr std::string_view kFrameCancelled = "video-frame:cancelled";
inline constexpr std::string_view kFrameOutputPath = "video-frame:output-path";
inline constexpr std::uint64_t kMaxFrameTimestampMillis = 86'400'000;  // 24 hours

struct VideoFrameRequest {
  std::string input_path;
  std::string output_dir;
  std::uint64_t timestamp_ms = 0;
  std::string format;
};

struct VideoFrameOutcome {
  std::string output_path;  // the canonical folder joined with the published name
  std::uint64_t timestamp_ms = 0;
  std::string format;  // "png" or "jpg"
};

// "png", or "jpg" for jpg and jpeg, after trimming and ASCII lower-casing;
// else "video-frame:invalid-format".
base::Result<std::string> normalize_frame_format(std::string_view format);

// ffmpeg's arguments: the seek after the input, the first video stream, one
// frame, PNG or JPEG at quality 2.
std::vector<std::string> video_frame_args(const FfmpegInput& input, std::uint64_t timestamp_ms, std::string_view format,
                                          const std::filesystem::path& work);

// Publishes under stem + "_frame_" + ms + "ms" (+ "_<n>") + extension: the
// published path, or "video-frame:output-path".
base::Result<std::string> publish_frame_output(MediaWorkFile& work, const std::filesystem::path& folder,
                                               std::string_view stem, std::uint64_t timestamp_ms,
                                               std::string_view extension);

base::Result<VideoFrameOutcome> extract_video_frame(base::Runtime& runtime, os::Env& env,
                                                    dependencies::FfmpegLocator& ffmpeg,
                                                    const core::conversion::EmitEvent& emit,
                                                    const VideoFrameRequest& request);

}  // namespace native_runtime::media::frames

template <>
struct payload::RecordTraits<native_runtime::media::frames::VideoFrameOutcome> {
  using T = native_runtime::media::frames::VideoFrameOutcome;
  static constexpr std::string_view name = "VideoFrameResult";
  static constexpr auto fields = std::tuple{payload::field("output_path", &T::output_path),
                                            payload::field("timestamp_ms", &T::timestamp_ms),
                                            payload::field("format", &T::format)};
};
