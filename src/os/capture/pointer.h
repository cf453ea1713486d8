#pragma once
// Where the mouse pointer is on the root window.
#include <cstdint>
#include <optional>
#include <string>

#include "base/geometry.h"

namespace os::capture {

// None without a connection, or when the pointer is on another screen.
std::optional<base::PhysicalPoint> pointer_position(const std::optional<std::string>& display);

}  // namespace os::capture
