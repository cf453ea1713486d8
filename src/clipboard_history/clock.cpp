#include "clipboard_history/clock.h"

#include <ctime>

#include "os/env.h"

namespace clipboard_history {

std::int64_t unix_time_millis(const os::Env& env) {
  return static_cast<std::int64_t>(env.unix_time_nanos() / 1'000'000);
}

std::int32_t local_offset_minutes(std::int64_t unix_millis) {
  // Floor division, so a moment before 1970 falls in the right second.
  std::int64_t seconds = unix_millis / 1000;
  if (unix_millis % 1000 < 0) --seconds;
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

}  // namespace clipboard_history
