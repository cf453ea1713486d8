#pragma once
// Bringing the history bubble back inside its monitor after a drag: the
// positions of the ease-out slide, as a plain function.
#include <cstdint>
#include <utility>
#include <vector>

#include "native_runtime/quick_screenshot/geometry.h"

namespace native_runtime::quick_screenshot {

inline constexpr int kSnapSteps = 14;
inline constexpr int kSnapPollMs = 80;
inline constexpr int kSnapStepMs = 16;

// The outer positions of each step from (x, y) to the target's corner on an
// ease-out cubic; one step (straight to the target) with reduced motion.
std::vector<std::pair<std::int32_t, std::int32_t>> history_snap_positions(std::int32_t x, std::int32_t y,
                                                                         const Rect& target, bool reduced_motion);

}  // namespace native_runtime::quick_screenshot
