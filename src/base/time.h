#pragma once
#include <cstdint>

namespace base {

// Wall-clock time since 1970.
std::uint64_t unix_time_nanos();
std::uint64_t unix_time_millis();
// Monotonic clock, for deadlines.
std::uint64_t monotonic_millis();

}  // namespace base
