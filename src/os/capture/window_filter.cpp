/*
 * Turns what is known of each window into the rectangles a capture lists. collect_capture_window
 * runs capture_window_rect and appends its result, so the list keeps the order of the calls.
 */
#include "os/capture/window_filter.h"

#include <limits>

namespace os::capture {

std::optional<base::PhysicalRect> capture_window_rect(const WindowFacts& window,
                                                      std::optional<std::uint32_t> current_desktop) {
  if (!window.viewable || window.iconic) return std::nullopt;
  // Only two known, differing desktops rule a window out; with either one unknown the window
  // stays.
  if (window.desktop && current_desktop && *window.desktop != kEveryDesktop && *window.desktop != *current_desktop) {
    return std::nullopt;
  }
  // The shadow margin comes off each side: x 100 and width 800 with left and right 20 give x0 120
  // and x1 880, so a width of 760.
  const auto& [left, right, top, bottom] = window.frame_extents;
  const std::int64_t x0 = window.x + left;
  const std::int64_t y0 = window.y + top;
  const std::int64_t x1 = window.x + window.width - right;
  const std::int64_t y1 = window.y + window.height - bottom;
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (x0 < kMin || y0 < kMin || x0 > kMax || y0 > kMax) return std::nullopt;
  return base::PhysicalRect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                            static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
}

void collect_capture_window(const WindowFacts& window, std::optional<std::uint32_t> current_desktop,
                            std::vector<base::PhysicalRect>& windows) {
  auto rect = capture_window_rect(window, current_desktop);
  if (!rect || windows.size() >= kMaxCaptureWindows) return;
  windows.push_back(*rect);
}

}  // namespace os::capture
