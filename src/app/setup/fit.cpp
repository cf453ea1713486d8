/*
 * Computes a window size from a monitor's work area and applies it, keeping the arithmetic apart
 * from the window calls.
 */
#include "app/setup/fit.h"

#include <algorithm>
#include <cmath>

#include "shell/window.h"

namespace app::setup {

WindowFit fit_to_work_area(std::uint32_t work_width, std::uint32_t work_height, double scale_factor) {
  // The floor keeps a scale of 0 from dividing by zero.
  const double s = std::max(scale_factor, kSmallestScale);
  const double usable_width = std::max(work_width / s - kWorkAreaMargin, kLeastUsableWidth);
  const double usable_height = std::max(work_height / s - kWorkAreaMargin, kLeastUsableHeight);
  const double min_width = std::min(usable_width, kMinimumSizeCapWidth);
  const double min_height = std::min(usable_height, kMinimumSizeCapHeight);
  const double max_width = std::min(usable_width, kMaximumSizeCapWidth);
  const double max_height = std::min(usable_height, kMaximumSizeCapHeight);
  // std::round takes halves away from zero.
  const double width = std::min(std::max(std::round(kWidthShare * usable_width), min_width), max_width);
  // For 1920 by 1040 pixels at scale 1.25, the usable area is 1504 by 800, the limits are 720 by
  // 480 and 1400 by 800, and the size becomes 1263 by 704.
  const double height = std::min(std::max(std::round(kHeightShare * usable_height), min_height), max_height);
  return WindowFit{{min_width, min_height}, {width, height}};
}

base::Status fit_main_window_to_work_area(shell::Window& window) {
  auto current = window.current_monitor();
  if (!current) return base::fail(current.error());
  auto primary = window.primary_monitor();
  if (!primary) return base::fail(primary.error());
  // Both lookups have to succeed, even if only the first is used.
  const auto& monitor = *current ? *current : *primary;
  if (!monitor) return base::ok();
  const WindowFit fit = fit_to_work_area(monitor->work_area.width, monitor->work_area.height, monitor->scale_factor);
  if (auto ok = window.set_min_size(fit.minimum); !ok) return ok;
  // Lifted before the size is set, so an earlier maximum cannot clip it.
  if (auto ok = window.set_max_size(std::nullopt); !ok) return ok;
  if (auto ok = window.set_size(fit.size); !ok) return ok;
  return window.center();
}

}  // namespace app::setup
