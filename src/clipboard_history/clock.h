#pragma once
// The times clipboard history stores: milliseconds since 1970 (UTC) and the
// local offset from UTC beside each capture.
#include <cstdint>

namespace os {
class Env;
}

namespace clipboard_history {

// Now from the Env's clock, in whole milliseconds since 1970.
std::int64_t unix_time_millis(const os::Env& env);

// Minutes east of UTC of the local time zone at that moment (480 for UTC+8).
std::int32_t local_offset_minutes(std::int64_t unix_millis);

}  // namespace clipboard_history
