#pragma once
// The pointer speed and the double-click time of the user's desktop, on the
// 1..20 speed scale and in milliseconds.
//
// The speed lives in the X server of the Env's DISPLAY: pointer devices that
// carry the libinput driver's "libinput Accel Speed" (-1..1) take
// (speed - 10) / 10; without one the core pointer control takes an
// acceleration of speed / 5 (the X default 2/1 reads 10). A change is also
// written to the desktop's mouse settings, when it has them, so its settings
// daemon does not put the old speed back.
#include <cstdint>
#include <optional>

#include "base/result.h"

namespace os {
class Env;
}

namespace os::input_settings {

// What the toolkits take when the desktop keeps no double-click time.
inline constexpr std::uint32_t kDefaultDoubleClickMs = 400;

// None without a display.
std::optional<std::uint8_t> read_pointer_speed(const Env& env);
// `speed` in 1..20. Fails without a display or when the server refuses.
base::Status write_pointer_speed(const Env& env, std::uint8_t speed);

// The desktop's double-click time; the default without its settings schema.
std::uint32_t read_double_click_time(const Env& env);
// Fails without the settings schema or when the value is refused.
base::Status write_double_click_time(const Env& env, std::uint32_t milliseconds);

}  // namespace os::input_settings
