#pragma once
// The procfs tables the hardware views read: the processors of
// /proc/cpuinfo, the figures of /proc/meminfo, the processor times and boot
// time of /proc/stat, and the release fields of os-release.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace native_runtime::system::hardware {

struct CpuInfo {
  std::string model_name;  // of the first processor
  std::string vendor_id;
  std::optional<double> mhz;  // "cpu MHz" of the first processor
  std::uint64_t processors = 0;
  // Distinct (physical id, core id) pairs; 0 when the table names none.
  std::uint64_t cores = 0;
  std::set<std::string, std::less<>> flags;  // of the first processor
  bool has_flag(std::string_view flag) const { return flags.contains(flag); }
};
CpuInfo parse_cpuinfo(std::string_view text);

// The value of `key` in kB (the unit meminfo writes); none when absent.
std::optional<std::uint64_t> meminfo_kib(std::string_view text, std::string_view key);

struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};
// The "cpu" line: total is user through steal, busy is total less idle and iowait.
std::optional<CpuTimes> parse_cpu_times(std::string_view stat);
// Whole percent busy between two samples, rounded; 0 when no time passed.
std::uint64_t usage_percent(const CpuTimes& first, const CpuTimes& second);
// "btime": the boot time in seconds since 1970.
std::optional<std::uint64_t> boot_time_seconds(std::string_view stat);

// An os-release value, its quotes and escapes undone.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

}  // namespace native_runtime::system::hardware
