/*
 * Turns the system's free memory into a pixel limit: read /proc/meminfo, pick out one figure,
 * divide and clamp. A failed read or parse becomes an empty optional, which pixel_budget_for maps
 * to a fixed budget, so the caller gets a number and no error.
 */
#include "native_runtime/image/pixel_budget.h"

#include <algorithm>
#include <limits>

#include "base/strings.h"
#include "os/env.h"

namespace native_runtime::image {

namespace {

constexpr std::uint64_t kBytesPerPixel = 12;
constexpr std::size_t kMaxMeminfoBytes = 1 << 16;

}  // namespace

std::optional<std::uint64_t> mem_available_bytes(std::string_view meminfo) {
  constexpr std::string_view key = "MemAvailable:";
  for (std::size_t start = 0; start < meminfo.size();) {
    std::size_t end = meminfo.find('\n', start);
    if (end == std::string_view::npos) end = meminfo.size();
    std::string_view line = meminfo.substr(start, end - start);
    // Advanced before the line is tested, so that `continue` cannot stay on the same line.
    start = end + 1;
    if (!line.starts_with(key)) continue;
    line = base::trim_ascii(line.substr(key.size()));
    if (!line.ends_with("kB")) return std::nullopt;
    const auto kib = base::parse_u64(base::trim_ascii(line.substr(0, line.size() - 2)));
    // Keeps the conversion to bytes from wrapping into a small, believable figure.
    if (!kib || *kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return *kib * 1024;
  }
  return std::nullopt;
}

std::uint64_t pixel_budget_for(std::optional<std::uint64_t> available_bytes) {
  if (!available_bytes) return kUnknownMemoryPixelBudget;
  // 1,200,000,000 bytes give 100,000,000 pixels; 24,000,000 bytes give 2,000,000, which is raised
  // to 4,000,000.
  return std::clamp(*available_bytes / kBytesPerPixel, kMinPixelBudget, kMaxPixelBudget);
}

std::uint64_t stitch_pixel_budget(os::Env& env) {
  auto text = env.read_file("/proc/meminfo", kMaxMeminfoBytes, os::Follow::No);
  if (!text) return pixel_budget_for(std::nullopt);
  return pixel_budget_for(mem_available_bytes(*text));
}

}  // namespace native_runtime::image
