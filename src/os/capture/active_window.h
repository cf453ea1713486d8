#pragma once
// The window the desktop has active (_NET_ACTIVE_WINDOW) and the owners it
// names through WM_TRANSIENT_FOR, over a connection of its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace os::capture {

// The active window first, then up to `owners` of its owners; empty without
// a display or an active window.
std::vector<std::uint64_t> active_window_chain(const std::optional<std::string>& display, std::size_t owners);

// Whether the first pointer button is held now; none without a display.
std::optional<bool> primary_button_held(const std::optional<std::string>& display);

}  // namespace os::capture
