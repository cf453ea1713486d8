/*
 * Reads the system clock for wall time, with milliseconds cut down from the nanoseconds, and the
 * steady clock for values that mean something only as differences.
 */
#include "base/time.h"

#include <chrono>

namespace base {

std::uint64_t unix_time_nanos() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
}

std::uint64_t unix_time_millis() { return unix_time_nanos() / 1'000'000; }

std::uint64_t monotonic_millis() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace base
