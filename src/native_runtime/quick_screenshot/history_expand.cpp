/*
 * Resizes and moves the calling history window, then records the frames that the next call starts
 * from. The current window position, compared with the recorded frame, shows how far the user
 * dragged the panel, and that shift is applied to the bubble's anchor. The geometry functions turn
 * the anchor into the new frame, and the reply tells the page where the bubble sits inside it.
 */
#include "native_runtime/quick_screenshot/history_expand.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "native_runtime/quick_screenshot/errors.h"
#include "native_runtime/quick_screenshot/geometry.h"
#include "native_runtime/quick_screenshot/history_menu.h"
#include "native_runtime/quick_screenshot/windows.h"
#include "payload/json.h"
#include "platform/window_visibility/window_visibility.h"

namespace native_runtime::quick_screenshot {
namespace {

using payload::Json;

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t side(double value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(round_half_away(value), 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

base::Result<Json> expand_history_window(ScreenshotState& state, ScreenshotHost& host, std::string_view caller,
                                         const Json& request) {
  close_history_menu(state, host, false);
  // Held to the end, so two holders cannot mix their reads of the old frame with their writes of
  // the new one. state.mutex is taken only around record access, not across window calls.
  std::lock_guard history_lock(state.history_lock);
  auto window = host.window(caller);
  // With history disabled the window is hidden before kExpired is returned; a failed hide is
  // reported instead.
  if (!screenshot_history_enabled(state, host)) {
    if (window) {
      auto hide = window->visibility();
      if (!hide) return fail(kWindowHideFailed);
      if (auto hidden = platform::window_visibility::hide_screenshot_window_and_wait(*hide); !hidden) {
        return base::fail(hidden.error());
      }
    }
    return fail(kExpired);
  }
  state.reduced_motion = request_bool(request, "reducedMotion") == true;
  if (!window) return fail(kWindowFailed);
  auto position = window->inner_position();
  auto size = window->inner_size();
  if (!position || !size) return fail(kWindowFailed);
  const Rect current{saturate(round_half_away(position->first)), saturate(round_half_away(position->second)),
                     side(size->first), side(size->second)};
  const bool expanded = request_bool(request, "expanded") == true;

  Rect collapsed = current;
  {
    std::lock_guard lock(state.mutex);
    if (state.record.history_expanded) {
      const auto& anchor = state.record.history_anchor;
      const auto& frame = state.record.history_frame;
      if (!anchor || !frame) return fail(kWindowFailed);
      // The drag is the window's shift since history_frame was stored. With anchor (1800, 472) and
      // frame (1544, 280), a panel now at (1444, 300) moves the bubble to (1700, 492).
      collapsed = Rect{saturate(std::int64_t{anchor->x} + saturate(std::int64_t{current.x} - frame->x)),
                       saturate(std::int64_t{anchor->y} + saturate(std::int64_t{current.y} - frame->y)), anchor->width,
                       anchor->height};
    }
  }

  auto monitors = host.monitors();
  if (!monitors) return base::fail(monitors.error());
  // The centre of the bubble picks the monitor, not that of the panel, which may lie on a
  // neighbouring screen.
  auto area = monitor_work_area_at_point(*monitors, collapsed.x + collapsed.width / 2.0,
                                         collapsed.y + collapsed.height / 2.0);
  if (!area) return base::fail(area.error());
  // A monitor that has not settled may report a scale of 0.
  const double scale = std::isfinite(area->scale) && area->scale > 0 ? area->scale : 1.0;
  const auto geometry =
      history_window_geometry(area->work_area, scale, std::pair(collapsed.x, collapsed.y), expanded);
  const Rect& target = geometry.panel;
  // The record changes only after the move succeeds, so a failure leaves the old pair for the next
  // drag calculation.
  if (auto placed = window->set_bounds(target); !placed) return base::fail(placed.error());
  {
    std::lock_guard lock(state.mutex);
    state.record.history_anchor = geometry.bubble;
    state.record.history_frame = target;
    state.record.history_expanded = expanded;
  }
  Json reply = Json::object();
  reply["height"] = target.height / scale;
  // Adding 48, half the bubble's 96 logical pixels, gives its centre: at scale 1, a bubble at
  // (1800, 472) in a panel at (1544, 280) yields (304, 240).
  reply["origin"] = Json{{"x", (double(geometry.bubble.x) - target.x) / scale + 48},
                         {"y", (double(geometry.bubble.y) - target.y) / scale + 48}};
  reply["width"] = target.width / scale;
  return reply;
}

}  // namespace native_runtime::quick_screenshot
