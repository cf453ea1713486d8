#pragma once
// How large a canvas may be for the memory the system has free: 12 bytes of
// available memory per pixel, kept between 4 and 160 million pixels.
#include <cstdint>
#include <optional>
#include <string_view>

namespace os {
class Env;
}

namespace native_runtime::image {

inline constexpr std::uint64_t kMinPixelBudget = 4'000'000;
inline constexpr std::uint64_t kMaxPixelBudget = 160'000'000;
inline constexpr std::uint64_t kUnknownMemoryPixelBudget = 80'000'000;

// The MemAvailable line of /proc/meminfo in bytes; none when missing or malformed.
std::optional<std::uint64_t> mem_available_bytes(std::string_view meminfo);

// available ÷ 12 clamped to 4,000,000..160,000,000; 80,000,000 when unknown.
std::uint64_t pixel_budget_for(std::optional<std::uint64_t> available_bytes);

// From /proc/meminfo read through `env`.
std::uint64_t stitch_pixel_budget(os::Env& env);

}  // namespace native_runtime::image
