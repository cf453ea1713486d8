#pragma once
// The line of ffmpeg's report that explains a failed conversion. The
// duration and progress lines are read by the media tools' readers
// (native_runtime/media/ffmpeg_report).
#include <string>
#include <string_view>

namespace native_runtime::core::custom_background {

inline constexpr std::string_view kFfmpegFailureFallback = "FFmpeg could not convert this video.";
inline constexpr std::size_t kFfmpegFailureCharacters = 480;

// The last non-blank line, trimmed and cut to 480 characters, or the fallback.
std::string video_convert_failure_message(std::string_view stderr_text);

}  // namespace native_runtime::core::custom_background
