#pragma once
// Whether a compositing manager draws the screen (it owns the selection
// _NET_WM_CM_S<screen>). Asking is a round trip, so every request the server
// had before is handled by then.
#include <optional>
#include <string>

namespace os::capture {

// None without a connection to the display.
std::optional<bool> compositing_manager_running(const std::optional<std::string>& display);

}  // namespace os::capture
