/*
 * Picks the one line of ffmpeg's report to show for a failed conversion, searching from the end
 * for the last line with text.
 */
#include "native_runtime/core/custom_background/ffmpeg_output.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_report.h"

namespace native_runtime::core::custom_background {

std::string video_convert_failure_message(std::string_view stderr_text) {
  const auto lines = media::split_report_lines(stderr_text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = base::trim_unicode(*it);
    if (line.empty()) continue;
    // Cut after 480 scalar values, never inside one.
    std::size_t index = 0;
    // A line of 500 two-byte characters keeps 480 of them, which is 960 bytes; a shorter line
    // stays whole.
    for (std::size_t count = 0; count < kFfmpegFailureCharacters && index < line.size(); ++count) {
      base::next_code_point(line, index);
    }
    return std::string(line.substr(0, index));
  }
  return std::string(kFfmpegFailureFallback);
}

}  // namespace native_runtime::core::custom_background
