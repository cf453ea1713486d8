/*
 * Computes the positions of a slide that starts fast and slows towards its target, without
 * touching a window.
 */
#include "native_runtime/quick_screenshot/history_snap.h"

#include <algorithm>
#include <limits>

namespace native_runtime::quick_screenshot {
namespace {

std::int32_t saturate_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::vector<std::pair<std::int32_t, std::int32_t>> history_snap_positions(std::int32_t x, std::int32_t y,
                                                                         const Rect& target, bool reduced_motion) {
  const int steps = reduced_motion ? 1 : kSnapSteps;
  std::vector<std::pair<std::int32_t, std::int32_t>> positions;
  positions.reserve(steps);
  for (int i = 1; i <= steps; ++i) {
    // The part of the way still left, cubed. From 0 to 80 in 14 steps, step 7 has rest 0.5 and u
    // 0.875, giving 70. At the last step rest is exactly 0, so the slide ends on the target
    // itself; a single step goes straight there.
    const double rest = 1.0 - static_cast<double>(i) / steps;
    const double u = 1.0 - rest * rest * rest;
    // Differences in double: the corners may lie at opposite ends of the 32-bit range.
    const double nx = x + (static_cast<double>(target.x) - x) * u;
    const double ny = y + (static_cast<double>(target.y) - y) * u;
    positions.emplace_back(saturate_i32(round_half_away(nx)), saturate_i32(round_half_away(ny)));
  }
  return positions;
}

}  // namespace native_runtime::quick_screenshot
