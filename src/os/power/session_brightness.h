#pragma once
// A backlight device's level through logind's session of the caller (its
// "auto" session object), which lets the active session's user set it
// without other rights. The call is bounded like every call of os/power.
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace os::power {

// `subsystem` is the kernel's ("backlight").
base::Status set_session_brightness(const Env& env, std::string_view subsystem, std::string_view device,
                                    std::uint32_t value);

}  // namespace os::power
