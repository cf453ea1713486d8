#include "native_runtime/core/custom_background/ffmpeg_output.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"

namespace native_runtime::core::custom_background {

namespace {

// Lines split at LF, with a CR before the LF dropped; no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A decimal floating-point number: optional sign, digits, fraction, exponent,
// or the words inf/infinity/nan; nothing else around it.
std::optional<double> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

std::optional<double> parse_clock_field(std::string_view text) {
  auto value = parse_decimal(text);
  if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
  return value;
}

// "H:M:S" with each field a non-negative finite number.
std::optional<double> parse_clock(std::string_view text) {
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos || text.find(':', second + 1) != std::string_view::npos) return std::nullopt;
  const auto hours = parse_clock_field(text.substr(0, first));
  const auto minutes = parse_clock_field(text.substr(first + 1, second - first - 1));
  const auto seconds = parse_clock_field(text.substr(second + 1));
  if (!hours || !minutes || !seconds) return std::nullopt;
  return *hours * 3600.0 + *minutes * 60.0 + *seconds;
}

std::optional<double> usable_seconds(std::optional<double> value) {
  if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_ffmpeg_duration(std::string_view stderr_text) {
  constexpr std::string_view key = "Duration:";
  for (const std::string_view line : split_lines(stderr_text)) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) continue;
    std::string_view value = base::trim_unicode(line.substr(at + key.size()));
    value = base::trim_unicode(value.substr(0, value.find(',')));
    if (auto seconds = parse_clock(value)) return seconds;
  }
  return std::nullopt;
}

std::optional<double> parse_progress_out_time(std::string_view line) {
  if (line.size() >= 9 && line.starts_with("out_time=")) {
    return usable_seconds(parse_clock(base::trim_unicode(line.substr(9))));
  }
  if (line.size() >= 12 && (line.starts_with("out_time_us=") || line.starts_with("out_time_ms="))) {
    auto micros = parse_decimal(base::trim_unicode(line.substr(12)));
    if (!micros) return std::nullopt;
    return usable_seconds(*micros / 1'000'000.0);
  }
  return std::nullopt;
}

std::string video_convert_failure_message(std::string_view stderr_text) {
  const auto lines = split_lines(stderr_text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = base::trim_unicode(*it);
    if (line.empty()) continue;
    // Cut after 480 scalar values, never inside one.
    std::size_t index = 0;
    for (std::size_t count = 0; count < kFfmpegFailureCharacters && index < line.size(); ++count) {
      base::next_code_point(line, index);
    }
    return std::string(line.substr(0, index));
  }
  return std::string(kFfmpegFailureFallback);
}

}  // namespace native_runtime::core::custom_background
