/*
 * Opens the picture viewers and the history bubble, placing both on the monitor under the pointer.
 * A viewer's picture is recorded under its window label before the window is built, and the record
 * is dropped again if building fails. The history window is built on first need and reused
 * afterwards, and is not shown while a capture session exists. The main lock covers just the
 * record, never the window calls.
 */
#include "native_runtime/quick_screenshot/viewers.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "native_runtime/quick_screenshot/errors.h"
#include "native_runtime/quick_screenshot/geometry.h"
#include "native_runtime/quick_screenshot/pictures.h"
#include "native_runtime/quick_screenshot/windows.h"
#include "os/env.h"

namespace native_runtime::quick_screenshot {
namespace {

namespace visibility = platform::window_visibility;

base::Result<WorkArea> work_area_under_pointer(ScreenshotHost& host) {
  auto pointer = host.cursor_position();
  if (!pointer) return fail(kWindowFailed);
  auto monitors = host.monitors();
  if (!monitors) return fail(kWindowFailed);
  return monitor_work_area_at_point(*monitors, pointer->first, pointer->second);
}

// Zero, negative, infinite and NaN scales become 1.0, because the result is used as a divisor.
double usable_scale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0; }

}  // namespace

// Whole milliseconds, rounded down: 1,999,999 ns gives 1.
std::uint64_t now_millis(ScreenshotHost& host) { return host.env().unix_time_nanos() / 1'000'000; }

base::Status open_screenshot_viewer(ScreenshotState& state, ScreenshotHost& host, ShotRecord shot) {
  // The label comes from the shot's number, so opening the same shot again raises its window and
  // skips the limits below.
  const std::string label = std::string(kViewerPrefix) + std::to_string(shot.number);
  if (auto existing = host.window(label)) {
    if (!existing->show()) return fail(kWindowFailed);
    base::ignore_result(existing->set_focus(), "best-effort window chrome; the window may be gone");
    return base::ok();
  }
  auto area = work_area_under_pointer(host);
  if (!area) return base::fail(area.error());
  {
    std::lock_guard lock(state.mutex);
    auto& viewers = state.record.viewers;
    // Starts with the new picture, so the byte limit applies to the sum after adding it; a sum
    // exactly at the limit passes. The viewer count doesn't include the new one yet, hence `>=`.
    std::size_t total = shot.png ? shot.png->size() : 0;
    for (const auto& [name, record] : viewers) total += record.png ? record.png->size() : 0;
    if (viewers.size() >= kMaxViewers || total > kMaxViewerBytes) return fail(kViewerLimit);
    viewers[label] = shot;
  }
  const double scale = usable_scale(area->scale);
  const LogicalSize size = viewer_window_size(area->work_area, scale, shot.width, shot.height);
  auto spec = screenshot_window_spec(label, "viewer");
  spec.always_on_top = true;
  spec.inner_size = size;
  // The minimum never exceeds the starting size: 800 x 600 gets 320 x 220, while 200 x 150 keeps
  // 200 x 150.
  spec.min_inner_size = LogicalSize{std::min(size.width, 320.0), std::min(size.height, 220.0)};
  auto window = build_screenshot_window(host, spec);
  if (!window) {
    std::lock_guard lock(state.mutex);
    // Otherwise a viewer without a window would go on counting towards both limits.
    state.record.viewers.erase(label);
    return base::fail(window.error());
  }
  base::ignore_result((*window)->set_bounds(viewer_window_frame(area->work_area, area->scale, size)),
                      "best-effort window chrome; the window may be gone");
  if ((*window)->show())
    base::ignore_result((*window)->set_focus(), "best-effort window chrome; the window may be gone");
  return base::ok();
}

base::Status pin_clipboard_image(ScreenshotState& state, ScreenshotHost& host, std::vector<std::uint8_t> png) {
  auto size = check_image_dimensions(png);
  if (!size) return base::fail(size.error());
  // Decoded just to prove that the bytes are a readable picture; the viewer receives the original
  // PNG.
  if (auto decoded = decode_screenshot_image(png); !decoded) return base::fail(decoded.error());
  ShotRecord shot;
  shot.number = state.next_number();
  shot.time = now_millis(host);
  shot.width = size->first;
  shot.height = size->second;
  shot.png = std::make_shared<const std::vector<std::uint8_t>>(std::move(png));
  return open_screenshot_viewer(state, host, std::move(shot));
}

base::Status ensure_history_window(ScreenshotState& state, ScreenshotHost& host) {
  // With history turned off this is a success that opens nothing.
  if (!screenshot_history_enabled(state, host)) return base::ok();
  auto window = host.window(kHistoryLabel);
  if (!window) {
    auto area = work_area_under_pointer(host);
    if (!area) return base::fail(area.error());
    const double scale = usable_scale(area->scale);
    const Rect bubble = history_window_geometry(area->work_area, scale, std::nullopt, false).bubble;
    auto spec = screenshot_window_spec(std::string(kHistoryLabel), "history");
    spec.decorations = false;
    spec.skip_taskbar = true;
    spec.shadow = false;
    // Fixed-size GTK windows keep at least their webview's natural size,
    // larger than the bubble; undecorated, it offers no handle to resize.
    spec.resizable = true;
    spec.transparent = true;
    spec.always_on_top = true;
    // The bubble is in physical pixels and the spec takes logical ones: a width of 90 at scale 1.5
    // becomes 60. The position is cut to whole units, 101 becoming 67, so `set_bounds` below
    // applies the exact rectangle.
    spec.inner_size = LogicalSize{bubble.width / scale, bubble.height / scale};
    spec.position = Rect{static_cast<std::int32_t>(bubble.x / scale), static_cast<std::int32_t>(bubble.y / scale), 0, 0};
    auto built = build_screenshot_window(host, spec);
    if (!built) return base::fail(built.error());
    if (!(*built)->set_bounds(bubble)) return fail(kWindowFailed);
    window = *built;
    std::lock_guard lock(state.mutex);
    // A new window starts collapsed, with the bubble as its anchor.
    state.record.history_anchor = bubble;
    state.record.history_expanded = false;
  }
  {
    std::lock_guard lock(state.mutex);
    // The window may exist during a capture but must not appear over it, so the call ends here
    // with success.
    if (state.record.session) return base::ok();
  }
  auto shown = window->visibility();
  if (!shown) return fail(kWindowFailed);
  // The lambda reads the setting afresh when the task calls it, so history switched off in the
  // meantime is noticed. It holds references to state and host, which must outlive its use.
  return visibility::run_screenshot_window_task(*shown, false, [&state, &host] {
    return screenshot_history_enabled(state, host);
  });
}

}  // namespace native_runtime::quick_screenshot
