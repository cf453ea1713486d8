#pragma once
// Fitting the main window into its monitor's work area.
#include <cstdint>

#include "base/result.h"
#include "shell/types.h"

namespace shell {
class Window;
}

namespace app::setup {

inline constexpr double kSmallestScale = 0.1;
inline constexpr double kWorkAreaMargin = 32;
inline constexpr double kLeastUsableWidth = 480;
inline constexpr double kLeastUsableHeight = 360;
inline constexpr double kMinimumSizeCapWidth = 720;
inline constexpr double kMinimumSizeCapHeight = 480;
inline constexpr double kMaximumSizeCapWidth = 1400;
inline constexpr double kMaximumSizeCapHeight = 900;
inline constexpr double kWidthShare = 0.84;
inline constexpr double kHeightShare = 0.88;

struct WindowFit {
  shell::LogicalSize minimum;
  shell::LogicalSize size;
  friend bool operator==(const WindowFit&, const WindowFit&) = default;
};

// From a work area in physical pixels and the monitor's scale factor.
WindowFit fit_to_work_area(std::uint32_t work_width, std::uint32_t work_height, double scale_factor);

// The window's monitor (else the primary one): minimum size, no maximum,
// the fitted size, centred; stops at the first failing step with its text.
// Nothing changes when there is no monitor at all.
base::Status fit_main_window_to_work_area(shell::Window& window);

}  // namespace app::setup
