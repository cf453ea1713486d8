/*
 * Parses the text of procfs tables and os-release into plain values, without opening a file. The
 * parsers go through their text with each_line, whose callback can't end the walk, so those that
 * want one value check whether they already have it and ignore later matches. Processor load takes
 * two steps: parse_cpu_times on two samples of the counters, then usage_percent on the pair, older
 * sample first.
 */
#include "native_runtime/system/hardware/proc.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "base/strings.h"

namespace native_runtime::system::hardware {
namespace {

// Each "key : value" line; blank lines separate processors.
template <class F>
void each_line(std::string_view text, F f) {
  // The last line is passed on with or without a closing newline. Text that ends in a newline
  // yields one extra empty line, and empty text yields a single empty one, so callbacks must cope
  // with those.
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    f(text.substr(at, end - at));
    if (end == text.size()) break;
    at = end + 1;
  }
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (auto f : base::split_nonempty(line, ' '))
    for (auto g : base::split_nonempty(f, '\t')) out.push_back(g);
  return out;
}

}  // namespace

CpuInfo parse_cpuinfo(std::string_view text) {
  CpuInfo info;
  std::set<std::pair<std::string, std::string>> pairs;
  std::string physical;
  bool first_done = false;
  each_line(text, [&](std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      // A blank line after the first processor closes its block. Later blocks still add to the
      // processor and core counts, but no longer to the model, clock or flags.
      if (base::trim_ascii(line).empty() && info.processors > 0) first_done = true;
      return;
    }
    const std::string_view key = base::trim_ascii(line.substr(0, colon));
    const std::string_view value = base::trim_ascii(line.substr(colon + 1));
    if (key == "processor") {
      ++info.processors;
      // Cleared so that a processor without a "physical id" line doesn't inherit the one before
      // it.
      physical.clear();
      return;
    }
    if (key == "physical id") physical = std::string(value);
    // Threads of one core repeat the same pair and count once: eight processors that name (0,0) to
    // (0,3) twice give four cores. The physical id has to come before the core id within a block.
    if (key == "core id") pairs.emplace(physical, std::string(value));
    if (first_done) return;
    if (key == "model name" && info.model_name.empty()) info.model_name = std::string(value);
    if (key == "vendor_id" && info.vendor_id.empty()) info.vendor_id = std::string(value);
    if (key == "cpu MHz" && !info.mhz) {
      char* end = nullptr;
      const std::string v(value);
      const double mhz = std::strtod(v.c_str(), &end);
      // strtod also accepts "inf" and "nan", hence the finite test.
      if (end != v.c_str() && std::isfinite(mhz) && mhz >= 0) info.mhz = mhz;
    }
    if (key == "flags" && info.flags.empty())
      for (auto flag : fields(value)) info.flags.emplace(flag);
  });
  info.cores = pairs.size();
  return info;
}

std::optional<std::uint64_t> meminfo_kib(std::string_view text, std::string_view key) {
  std::optional<std::uint64_t> found;
  each_line(text, [&](std::string_view line) {
    // The colon must follow the key directly, so "SwapTotal" matches "SwapTotal:" while "Swap"
    // doesn't.
    if (found || !line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') return;
    const auto parts = fields(line.substr(key.size() + 1));
    if (!parts.empty()) found = base::parse_u64(parts[0]);
  });
  return found;
}

std::optional<CpuTimes> parse_cpu_times(std::string_view stat) {
  std::optional<CpuTimes> out;
  each_line(stat, [&](std::string_view line) {
    if (out) return;
    const auto parts = fields(line);
    // Compares the whole first field, which skips the per-processor lines such as "cpu0".
    if (parts.empty() || parts[0] != "cpu") return;
    CpuTimes times;
    std::uint64_t idle = 0;
    // user nice system idle iowait irq softirq steal; guest time is inside user.
    for (std::size_t i = 1; i < parts.size() && i <= 8; ++i) {
      const auto value = base::parse_u64(parts[i]);
      if (!value) return;
      times.total += *value;
      if (i == 4 || i == 5) idle += *value;
    }
    // With "cpu 10 0 20 60 10" the total is 100 and the idle share 60 + 10, which leaves 30 busy.
    times.busy = times.total - idle;
    out = times;
  });
  return out;
}

std::uint64_t usage_percent(const CpuTimes& first, const CpuTimes& second) {
  // Tested before subtracting, since a counter that went back would wrap the unsigned difference.
  // Busy 30 to 80 over total 100 to 300 is 50 of 200, so 25.
  if (second.total <= first.total || second.busy < first.busy) return 0;
  const double busy = static_cast<double>(second.busy - first.busy);
  const double total = static_cast<double>(second.total - first.total);
  const double percent = std::round(busy * 100.0 / total);
  // Busy can grow by more than the total when the idle figures fall between samples, hence the
  // cap.
  return percent > 100 ? 100 : static_cast<std::uint64_t>(percent);
}

std::optional<std::uint64_t> boot_time_seconds(std::string_view stat) {
  std::optional<std::uint64_t> out;
  each_line(stat, [&](std::string_view line) {
    const auto parts = fields(line);
    if (!out && parts.size() == 2 && parts[0] == "btime") out = base::parse_u64(parts[1]);
  });
  return out;
}

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  std::optional<std::string> out;
  each_line(text, [&](std::string_view line) {
    line = base::trim_ascii(line);
    // The "=" right after the key keeps "VERSION" from matching "VERSION_ID=".
    if (out || !line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') return;
    std::string_view value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      const char quote = value.front();
      value = value.substr(1, value.size() - 2);
      std::string undone;
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Only double quotes have escapes: the backslash is dropped and the next character kept as
        // it is. Single-quoted and unquoted values keep their backslashes.
        if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
        undone += value[i];
      }
      out = std::move(undone);
      return;
    }
    out = std::string(value);
  });
  return out;
}

}  // namespace native_runtime::system::hardware
