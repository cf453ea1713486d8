// The line of ffmpeg's report quoted when a conversion fails.
#include "native_runtime/core/custom_background/ffmpeg_output.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace native_runtime::core::custom_background;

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
