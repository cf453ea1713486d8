/*
 * Turns ffmpeg's text output into numbers of seconds. Reports are split into lines, a line is
 * searched for its key, and the text after it goes through the clock reader, which reads each of
 * its three parts as a decimal number. Text that does not fit gives an empty optional at the step
 * that finds it, and the caller passes that on or tries the next line. Nothing is kept between
 * calls, and the split lines are views into the caller's text, which must outlive them.
 */
#include "native_runtime/media/ffmpeg_report/ffmpeg_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "base/strings.h"

namespace native_runtime::media {

namespace {

// Lets an empty value through as empty, so callers can wrap a parse call and test once. NaN and
// infinity, which the number parser accepts, stop here.
std::optional<double> finite_not_negative(std::optional<double> value) {
  if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
  return value;
}

// What strtod gives for a well-formed number that a double cannot hold:
// infinity when its first significant digit stands above the point, zero
// when far below it.
double beyond_double_range(std::string_view number) {
  const std::size_t e = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    const bool minus = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    // Capped at each step so that a very long exponent cannot overflow; the sign is put back
    // afterwards.
    for (const char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
    if (minus) exponent = -exponent;
  }
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::size_t first = whole.find_first_not_of('0');
  long long magnitude = 0;
  if (first != std::string_view::npos) {
    // Digits from the first significant one to the point: "1e400" gives 1, and 1 + 400 is above
    // zero, so the result is infinity.
    magnitude = static_cast<long long>(whole.size() - first);
  } else if (point != std::string_view::npos) {
    const std::size_t in_fraction = mantissa.substr(point + 1).find_first_not_of('0');
    // Minus the zeros right after the point: "0.001e-400" gives -2, and -2 - 400 is below zero, so
    // the result is 0.
    magnitude = -static_cast<long long>(in_fraction == std::string_view::npos ? mantissa.size() : in_fraction);
  }
  return magnitude + exponent > 0 ? HUGE_VAL : 0.0;
}

}  // namespace

std::vector<std::string_view> split_report_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<double> parse_decimal_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  // from_chars takes a minus but no plus; one sign, then the number itself.
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    // A second sign must be refused here, since from_chars would take the minus of "+-5" by
    // itself.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Tested before the error code because from_chars also moves its end past a number that is out
  // of range, so "1e999x" is refused here while "1e999" goes on.
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    value = beyond_double_range(text);
  } else if (error != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<double> parse_clock_seconds(std::string_view text) {
  text = base::trim_unicode(text);
  std::string_view parts[3];
  std::size_t count = 0;
  while (true) {
    const std::size_t colon = text.find(':');
    // Reached with three parts stored and text still left after a colon, as in "1:2:3:4".
    if (count == 3) return std::nullopt;
    parts[count++] = text.substr(0, colon);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (count != 3) return std::nullopt;
  double total = 0;
  constexpr double kScale[3] = {3600.0, 60.0, 1.0};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = finite_not_negative(parse_decimal_number(base::trim_unicode(parts[i])));
    if (!value) return std::nullopt;
    // "00:01:30.50" adds 0, 60 and 30.5 to give 90.5.
    total += *value * kScale[i];
  }
  return total;
}

std::optional<double> parse_ffmpeg_duration(std::string_view report) {
  constexpr std::string_view kKey = "Duration:";
  for (const std::string_view line : split_report_lines(report)) {
    const std::size_t at = line.find(kKey);
    if (at == std::string_view::npos) continue;
    std::string_view value = base::trim_unicode(line.substr(at + kKey.size()));
    // The clock time ends at the first comma, with the start time and bitrate after it; without a
    // comma the whole rest is taken.
    value = base::trim_unicode(value.substr(0, value.find(',')));
    if (auto seconds = parse_clock_seconds(value)) return seconds;
  }
  return std::nullopt;
}

std::optional<double> parse_progress_out_time(std::string_view line) {
  if (line.size() < 9) return std::nullopt;
  if (line.starts_with("out_time=")) return parse_clock_seconds(line.substr(9));
  if (line.size() >= 12 && (line.starts_with("out_time_us=") || line.starts_with("out_time_ms="))) {
    const auto micros = finite_not_negative(parse_decimal_number(base::trim_unicode(line.substr(12))));
    if (!micros) return std::nullopt;
    return *micros / 1'000'000.0;
  }
  return std::nullopt;
}

}  // namespace native_runtime::media
