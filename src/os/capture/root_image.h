#pragma once
// The root window's pixels (every monitor together) as one picture, read in
// bands of rows so that no single request asks the server for too much.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "os/screen.h"

namespace os::capture {

// Blue, green, red and one byte of 255 per pixel, rows top to bottom, of
// `area`, which must lie on the screen.
std::expected<std::vector<std::uint8_t>, ScreenError> read_root_bgra(const std::optional<std::string>& display,
                                                                    const base::PhysicalRect& area);

}  // namespace os::capture
