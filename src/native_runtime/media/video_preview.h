#pragma once
// The video player's previews: a short, small H.264 clip of a time range and
// a single JPEG frame at a time stamp, rendered by ffmpeg through the
// preview engine (request id, the 8-render limit, cancel, time limits and
// output caps) and returned inline as data URLs. Nothing is written to disk.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_input.h"
#include "payload/record.h"

namespace os {
class Env;
}
namespace native_runtime::dependencies {
class FfmpegLocator;
}

namespace native_runtime::media {

class PreviewJobRegistry;

inline constexpr std::string_view kPreviewInvalidRange = "video-preview:invalid-range";
inline constexpr std::string_view kPreviewInvalidTimestamp = "video-preview:invalid-timestamp";
inline constexpr std::string_view kPreviewTimestampOutOfRange = "video-preview:timestamp-out-of-range";

inline constexpr std::uint64_t kMaxPreviewClipMillis = 30'000;
inline constexpr std::uint64_t kMaxPreviewTimeMillis = 86'400'000;  // 24 hours

// The jobs: time limit and standard-output cap.
inline constexpr std::chrono::seconds kClipProbeTimeLimit{10};
inline constexpr std::size_t kClipProbeOutputCap = 65'536;
inline constexpr std::chrono::seconds kClipTimeLimit{90};
inline constexpr std::size_t kClipOutputCap = 10'485'760;
inline constexpr std::chrono::seconds kFrameTimeLimit{90};
inline constexpr std::size_t kFrameOutputCap = 8'388'608;

struct PreviewClipResult {
  std::string media_data_url;  // "data:video/mp4;base64," + the fragmented MP4
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};

struct PreviewFrameResult {
  std::string image_data_url;  // "data:image/jpeg;base64," + the JPEG
  std::uint64_t timestamp_ms = 0;
};

// Milliseconds as ffmpeg's seconds with exactly three decimals.
std::string preview_seconds_text(std::uint64_t millis);

// ffmpeg's arguments (after the executable) for a clip and for a frame.
std::vector<std::string> preview_clip_args(const FfmpegInput& input, std::uint64_t start_ms, std::uint64_t end_ms);
std::vector<std::string> preview_frame_args(const FfmpegInput& input, std::uint64_t timestamp_ms);

// The commands `render_video_preview_clip` and `render_video_preview_frame`.
// The request id is held from the first step to the answer; a missing id
// is generated.
base::Result<PreviewClipResult> render_video_preview_clip(PreviewJobRegistry& registry, os::Env& env,
                                                          dependencies::FfmpegLocator& ffmpeg,
                                                          std::string_view input_path, std::uint64_t start_ms,
                                                          std::uint64_t end_ms,
                                                          const std::optional<std::string>& request_id);
base::Result<PreviewFrameResult> render_video_preview_frame(PreviewJobRegistry& registry, os::Env& env,
                                                            dependencies::FfmpegLocator& ffmpeg,
                                                            std::string_view input_path, std::uint64_t timestamp_ms,
                                                            const std::optional<std::string>& request_id);

}  // namespace native_runtime::media

template <>
struct payload::RecordTraits<native_runtime::media::PreviewClipResult> {
  using T = native_runtime::media::PreviewClipResult;
  static constexpr std::string_view name = "PreviewClipResult";
  static constexpr auto fields = std::tuple{payload::field("media_data_url", &T::media_data_url),
                                            payload::field("start_ms", &T::start_ms),
                                            payload::field("end_ms", &T::end_ms)};
};

template <>
struct payload::RecordTraits<native_runtime::media::PreviewFrameResult> {
  using T = native_runtime::media::PreviewFrameResult;
  static constexpr std::string_view name = "PreviewFrameResult";
  static constexpr auto fields = std::tuple{payload::field("image_data_url", &T::image_data_url),
                                            payload::field("timestamp_ms", &T::timestamp_ms)};
};
