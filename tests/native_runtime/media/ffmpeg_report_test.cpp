// The readers of ffmpeg's duration line, clock notation and progress keys.
#include "native_runtime/media/ffmpeg_report/ffmpeg_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace native_runtime::media;

// Feeds literal strings to four text readers and compares the answers: one for clock notation, one
// for ffmpeg's duration line, one for single progress lines and one that splits a report into
// lines. The first three tests are tables in which an empty optional means the text is refused,
// and a failure prints the text that caused it.
TEST(ClockSeconds, ThreeFiniteNonNegativeParts) {
  const struct {
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"01:00:00", 3600.0},
      {"0:75:0", 4500.0},
      {"0:0:1e1", 10.0},
      {" 00 : 01 : 02.50 ", 62.5},
      {"+0:0:.5", 0.5},
      {"0:0:1e-400", 0.0},  // too small for a double: zero, as strtod reads it
      {"10:00", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {"-1:00:00", std::nullopt},
      {"0:0:inf", std::nullopt},
      {"0:0:nan", std::nullopt},
      {"0:0:1e400", std::nullopt},
      {"0:x:1", std::nullopt},
      {"0:0:", std::nullopt},
      {"0:0:0x10", std::nullopt},
      {"0:0:++1", std::nullopt},
      {"", std::nullopt},
  };
  // Optionals are compared exactly, without a tolerance. Minutes may pass 59: 0:75:0 is 75 * 60 =
  // 4500.
  for (const auto& c : cases) EXPECT_EQ(parse_clock_seconds(c.text), c.seconds) << c.text;
}

// A duration line that doesn't parse doesn't end the search: in the second case N/A is passed over
// and the next line gives 10.0. The clock 01:02:03.5 is 3600 + 120 + 3.5 = 3723.5.
TEST(FfmpegDuration, FirstDurationLineThatParses) {
  const struct {
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"  Duration: 00:01:02.50, start: 0.000000, bitrate: 1 kb/s", 62.5},
      {"  Duration: N/A, start: 0.000000, bitrate: N/A\n  Duration: 00:00:10.00, start: 0\n", 10.0},
      {"Input #0, mov\n  Duration: 00:00:01.00, start: 0.000000, bitrate: 4 kb/s\n", 1.0},
      {"  Duration: 01:02:03.5, start: 0\n", 3723.5},
      {"Duration:\t 0:0:7 \r\n", 7.0},
      {"x Duration: 00:00:02 Duration: 9:9:9\n", std::nullopt},  // only the first "Duration:" of a line
      {"  Duration: N/A, start: 0\n", std::nullopt},
      {"  Duration: 00:01, start: 0\n", std::nullopt},
      {"  Duration: 00:00:00:01\n", std::nullopt},
      {"  Duration: -1:00:00.00\n", std::nullopt},
      {"  Duration: 00:00:inf\n", std::nullopt},
      {"  duration: 00:00:05\n", std::nullopt},
      {"no duration here\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ffmpeg_duration(c.text), c.seconds) << c.text;
}

// Both out_time_us and out_time_ms count microseconds, so 1500000 is 1.5 s under either key. The
// key must start the line, while spaces around the number are allowed.
TEST(FfmpegProgress, OutTimeKeysOnly) {
  const struct {
    const char* line;
    std::optional<double> seconds;
  } cases[] = {
      {"out_time=00:00:01.500000", 1.5},
      {"out_time_us=1500000", 1.5},
      {"out_time_ms=1500000", 1.5},
      {"out_time=00:00:02.500000", 2.5},
      {"out_time_us= 42 ", 0.000042},
      {"out_time=N/A", std::nullopt},
      {"out_time_us=-3", std::nullopt},
      {"out_time=-577014:32:22.775808", std::nullopt},
      {"out_time_us=-9223372036854775807", std::nullopt},
      {"out_time_ms=N/A", std::nullopt},
      {"out_time_us=inf", std::nullopt},
      {"out_time=", std::nullopt},
      {"out_time_us=", std::nullopt},
      {"out_time", std::nullopt},
      {"progress=end", std::nullopt},
      {"frame=12", std::nullopt},
      {" out_time_ms=5", std::nullopt},
      {" out_time=00:00:01", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_progress_out_time(c.line), c.seconds) << c.line;
}

TEST(ReportLines, CarriageReturnOnlyBeforeALineFeed) {
  // The lone \r stays in "b\rc" and at the end of the text, and the last line needs no line feed
  // to be counted.
  const auto lines = split_report_lines("a\r\n\r\nb\rc\n\nd\r");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "b\rc");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "d\r");
}

}  // namespace
