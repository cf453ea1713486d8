/*
 * Hides the history bubble, for this run or for good, and slides it back into a work area after a
 * drag. Hiding on request and sliding both hold history_lock, so neither happens in the middle of
 * the other, while the drag is waited out without it. history_move_generation tells a waiting snap
 * that a later move has replaced it, and history_animating marks the time in which the slide moves
 * the window itself.
 */
#include "native_runtime/quick_screenshot/history_window.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

#include "native_runtime/quick_screenshot/errors.h"
#include "native_runtime/quick_screenshot/history_menu.h"
#include "native_runtime/quick_screenshot/history_snap.h"
#include "native_runtime/quick_screenshot/preferences.h"
#include "native_runtime/quick_screenshot/shortcut.h"
#include "native_runtime/quick_screenshot/windows.h"
#include "os/env.h"
#include "payload/json.h"
#include "platform/window_visibility/window_visibility.h"

namespace native_runtime::quick_screenshot {
namespace {

std::int32_t whole(double value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(round_half_away(value), std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
}

// A negative size becomes 0 instead of wrapping to a huge unsigned one.
std::uint32_t side(double value) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(round_half_away(value), 0, std::numeric_limits<std::uint32_t>::max()));
}

// The slide itself, under the history lock.
base::Status slide_into_work_area(ScreenshotState& state, ScreenshotHost& host) {
  auto window = host.window(kHistoryLabel);
  if (!window) return fail(kWindowFailed);
  auto position = window->inner_position();
  auto size = window->inner_size();
  if (!position || !size) return fail(kWindowFailed);
  const Rect current{whole(position->first), whole(position->second), side(size->first), side(size->second)};
  auto monitors = host.monitors();
  if (!monitors) return base::fail(monitors.error());
  // The middle of the bubble picks the monitor: at x 1800 and 400 wide it is looked up at 2000,
  // wherever its corner lies.
  auto area = monitor_work_area_at_point(*monitors, current.x + current.width / 2.0, current.y + current.height / 2.0);
  if (!area) return base::fail(area.error());
  const Rect target = clamp_rect_into_area(area->work_area, current);
  if (target == current) return base::ok();

  // Set before the first move and cleared at the single exit below. The loop therefore leaves by
  // break; a return would keep the flag set.
  state.history_animating = true;
  const auto positions = history_snap_positions(current.x, current.y, target, state.reduced_motion);
  // A new press or history being turned off ends the slide where it is. That is no failure, so the
  // outcome stays ok.
  auto interrupted = [&] { return host.left_button_down() || !screenshot_history_enabled(state, host); };
  base::Status outcome = base::ok();
  for (const auto& [x, y] : positions) {
    if (interrupted()) break;
    if (!window->set_position(x, y)) {
      outcome = fail(kWindowFailed);
      break;
    }
    if (positions.size() > 1) host.env().sleep_for(std::chrono::milliseconds(kSnapStepMs));
  }
  // The size changes only after the slide, in one call that also sets the final position.
  const bool resize = target.width != current.width || target.height != current.height;
  if (outcome && resize && !interrupted() && !window->set_bounds(target)) outcome = fail(kWindowFailed);
  state.history_animating = false;
  return outcome;
}

}  // namespace

// A window that does not exist counts as hidden.
base::Status hide_history_window(ScreenshotHost& host) {
  auto window = host.window(kHistoryLabel);
  if (!window) return base::ok();
  auto hide = window->visibility();
  if (!hide) return fail(kWindowHideFailed);
  return platform::window_visibility::hide_screenshot_window_and_wait(*hide);
}

base::Status hide_screenshot_history(ScreenshotState& state, ScreenshotHost& host, bool persist) {
  close_history_menu(state, host, false);
  std::lock_guard lock(state.history_lock);
  const auto loaded = load_screenshot_preferences(host.env());
  if (persist) {
    auto off = loaded;
    off.history = false;
    // A failed save returns before the suppression or the bubble is touched.
    if (auto saved = save_screenshot_preferences(host.env(), off); !saved) return saved;
  }
  // The previous value is kept so that a failed hide restores an earlier suppression instead of
  // clearing it.
  const bool suppressed = state.history_suppressed.exchange(true);
  if (auto hidden = hide_history_window(host); !hidden) {
    state.history_suppressed = suppressed;
    if (persist)
      base::ignore_result(save_screenshot_preferences(host.env(), loaded), "undoing; the failure is returned");
    return hidden;
  }
  base::ignore_result(host.emit(kMainLabel, kPreferencesChanged, "null"), "a notice only; a closed window needs none");
  return base::ok();
}

void snap_history_window(ScreenshotState& state, ScreenshotHost& host, std::uint64_t generation) {
  // The lock is taken only once the drag is over: a held button may last.
  do {
    // Sleeping first lets a stream of moves settle: of two moves 30 ms apart, the first one's snap
    // wakes to a newer generation and returns.
    host.env().sleep_for(std::chrono::milliseconds(kSnapPollMs));
    if (state.history_move_generation != generation) return;
  } while (host.left_button_down());
  std::lock_guard lock(state.history_lock);
  // Checked again because the bubble may have moved or been turned off while the lock was waited
  // for.
  if (state.history_move_generation != generation || !screenshot_history_enabled(state, host)) return;
  if (!slide_into_work_area(state, host))
    base::ignore_result(host.emit(std::nullopt, kHistoryAction, payload::Json("error").dump()),
                        "a notice only; a closed window needs none");
}

}  // namespace native_runtime::quick_screenshot
