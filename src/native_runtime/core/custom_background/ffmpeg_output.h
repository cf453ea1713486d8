#pragma once
// Readers of ffmpeg's text output: the "Duration:" line of its banner, the
// out_time keys of "-progress" output, and the line that explains a failed
// conversion.
#include <optional>
#include <string>
#include <string_view>

namespace native_runtime::core::custom_background {

inline constexpr std::string_view kFfmpegFailureFallback = "FFmpeg could not convert this video.";
inline constexpr std::size_t kFfmpegFailureCharacters = 480;

// Seconds of the first "Duration:" line that reads as hours:minutes:seconds.
std::optional<double> parse_ffmpeg_duration(std::string_view stderr_text);

// Seconds of one progress line: "out_time=H:M:S", or "out_time_us=N" and
// "out_time_ms=N" (both microseconds). Nothing for negative or unreadable values.
std::optional<double> parse_progress_out_time(std::string_view line);

// The last non-blank line, trimmed and cut to 480 characters, or the fallback.
std::string video_convert_failure_message(std::string_view stderr_text);

}  // namespace native_runtime::core::custom_background
