#pragma once
// Which top-level windows a capture lists, decided from what the window
// manager says of each one. Kept apart from the X requests so that every rule
// (negative origins included, which X roots never have) is a plain function.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/geometry.h"

namespace os::capture {

inline constexpr std::size_t kMaxCaptureWindows = 1024;
// _NET_WM_DESKTOP of a window shown on every desktop.
inline constexpr std::uint32_t kEveryDesktop = 0xFFFFFFFF;

struct WindowFacts {
  bool viewable = false;
  bool iconic = false;  // WM_STATE iconic, or _NET_WM_STATE_HIDDEN
  std::optional<std::uint32_t> desktop;
  // The frame in root coordinates (the window manager's frame when it has one).
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  // _GTK_FRAME_EXTENTS: left, right, top, bottom (the invisible shadow margin).
  std::array<std::int64_t, 4> frame_extents{0, 0, 0, 0};
};

// The rectangle the window contributes, or none when it is skipped: not
// viewable, iconic, on another desktop than `current_desktop`, or empty once
// its frame extents are taken off.
std::optional<base::PhysicalRect> capture_window_rect(const WindowFacts& window,
                                                      std::optional<std::uint32_t> current_desktop);

// Appends the window's rectangle unless it is skipped or `windows` already
// holds kMaxCaptureWindows.
void collect_capture_window(const WindowFacts& window, std::optional<std::uint32_t> current_desktop,
                            std::vector<base::PhysicalRect>& windows);

}  // namespace os::capture
