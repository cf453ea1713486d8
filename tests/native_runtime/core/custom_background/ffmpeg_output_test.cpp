// Readers of ffmpeg's duration line, progress keys and failure text.
#include "native_runtime/core/custom_background/ffmpeg_output.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace native_runtime::core::custom_background;

TEST(FfmpegDuration, ReadsTheFirstDurationLineThatParses) {
  const struct {
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"Input #0, mov\n  Duration: 00:00:01.00, start: 0.000000, bitrate: 4 kb/s\n", 1.0},
      {"  Duration: 01:02:03.5, start: 0\n", 3723.5},
      {"  Duration: N/A, bitrate: N/A\n  Duration: 00:01:40.00, start: 0\n", 100.0},
      {"Duration:\t 0:0:7 \r\n", 7.0},
      {"  Duration: N/A, start: 0\n", std::nullopt},
      {"  Duration: 00:01, start: 0\n", std::nullopt},
      {"  Duration: 00:00:00:01\n", std::nullopt},
      {"  Duration: -1:00:00.00\n", std::nullopt},
      {"  Duration: 00:00:inf\n", std::nullopt},
      {"no duration here\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ffmpeg_duration(c.text), c.seconds) << c.text;
  }
}

TEST(FfmpegProgress, ReadsTheOutTimeKeys) {
  const struct {
    const char* line;
    std::optional<double> seconds;
  } cases[] = {
      {"out_time=00:00:02.500000", 2.5},
      {"out_time_us=2500000", 2.5},
      {"out_time_ms=1500000", 1.5},
      {"out_time_us= 42 ", 0.000042},
      {"out_time=-577014:32:22.775808", std::nullopt},
      {"out_time_us=-9223372036854775807", std::nullopt},
      {"out_time_ms=N/A", std::nullopt},
      {"out_time=N/A", std::nullopt},
      {"out_time=", std::nullopt},
      {"out_time_us=", std::nullopt},
      {"frame=12", std::nullopt},
      {"progress=end", std::nullopt},
      {" out_time=00:00:01", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_progress_out_time(c.line), c.seconds) << c.line;
  }
}

TEST(FfmpegFailure, LastNonBlankLineTrimmedAndCut) {
  EXPECT_EQ(video_convert_failure_message(""), "FFmpeg could not convert this video.");
  EXPECT_EQ(video_convert_failure_message(" \n\t\n"), "FFmpeg could not convert this video.");
  EXPECT_EQ(video_convert_failure_message("first\n  Invalid data found  \r\n\n  \n"), "Invalid data found");
  // 480 characters, counted as characters rather than bytes.
  std::string long_line;
  for (int i = 0; i < 500; ++i) long_line += "\xC3\xA9";  // é
  const std::string cut = video_convert_failure_message(long_line + "\n");
  EXPECT_EQ(cut.size(), 960u);
  EXPECT_EQ(cut, long_line.substr(0, 960));
}

}  // namespace
