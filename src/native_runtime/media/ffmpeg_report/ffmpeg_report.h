#pragma once
// Readers of ffmpeg's text: the "Duration:" line of its input report, the
// hours:minutes:seconds notation it writes, and the out_time keys of its
// "-progress" output. Pure functions; "no value" is an empty optional, never
// 0 or -1. The media tools and the custom-background import share them.
#include <optional>
#include <string_view>
#include <vector>

namespace native_runtime::media {

// The text split at line feeds, a carriage return before a line feed
// dropped; no empty last line after a final line feed.
std::vector<std::string_view> split_report_lines(std::string_view text);

// A decimal floating-point number (sign, fraction, exponent; "inf" and "nan"
// read as such), the whole text and nothing else.
std::optional<double> parse_decimal_number(std::string_view text);

// "H:M:S" with exactly three parts, each trimmed and a finite number not
// below zero; minutes and seconds above 59 count as they are.
std::optional<double> parse_clock_seconds(std::string_view text);

// Seconds of the first "Duration:" line whose value reads as a clock time; a
// line holding N/A is passed over.
std::optional<double> parse_ffmpeg_duration(std::string_view report);

// Seconds of one progress line (without its line end): "out_time=H:M:S", or
// "out_time_us=N" and "out_time_ms=N", both microseconds. The key must start
// the line.
std::optional<double> parse_progress_out_time(std::string_view line);

}  // namespace native_runtime::media
