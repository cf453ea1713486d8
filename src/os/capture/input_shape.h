#pragma once
// Makes a window let every click through to what lies below it: its input
// shape (SHAPE extension) becomes empty, while it still shows as before.
#include <cstdint>
#include <optional>
#include <string>

namespace os::capture {

// False without a connection, without the extension, or for a window that
// is gone.
bool clear_input_shape(const std::optional<std::string>& display, std::uint64_t window);

}  // namespace os::capture
