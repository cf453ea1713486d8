#pragma once
// A window's visible outline (the SHAPE extension's bounding region), set
// from rectangles relative to the window and read back as its extents.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/geometry.h"

namespace os::capture {

// Replaces the outline by the union of `rects` (Y-X banded). False without a
// connection, without the extension, or for a window that is gone.
bool set_bounding_shape(const std::optional<std::string>& display, std::uint64_t window,
                        std::span<const base::PhysicalRect> rects);

// The outline's bounding box relative to the window; none when the window has
// no outline of its own (or cannot be asked).
std::optional<base::PhysicalRect> bounding_shape_extents(const std::optional<std::string>& display,
                                                         std::uint64_t window);

}  // namespace os::capture
