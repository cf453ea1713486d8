#pragma once
// The top-level windows on the screen, topmost first, as a capture lays them
// out: the window manager's stacking list when one runs, else the root's
// children in reverse stacking order. See window_filter.h for the rules.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "os/screen.h"

namespace os::capture {

// NoScreen without a connection; CopyFailed when the server refuses the
// root's window list.
std::expected<std::vector<base::PhysicalRect>, ScreenError> list_capture_windows(
    const std::optional<std::string>& display);

}  // namespace os::capture
