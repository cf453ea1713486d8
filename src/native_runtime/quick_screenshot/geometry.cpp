/*
 * Turns monitor rectangles, scale factors and logical sizes into window frames by plain
 * arithmetic, holding no state and making no window calls. The work area and scale that
 * monitor_work_area_at_point picks are what the placement functions take in, as
 * expand_history_window shows. Logical lengths are multiplied by the scale and rounded before they
 * are compared with physical ones. Sums of position and size run in 64-bit integers or doubles,
 * because they can leave the 32-bit range of a Rect.
 */
#include "native_runtime/quick_screenshot/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "native_runtime/quick_screenshot/errors.h"

namespace native_runtime::quick_screenshot {
namespace {

// Half-open on both axes, so a shared edge belongs to one monitor: with spans 0 to 1920 and 1920
// to 3840, x = 1920 is in the second.
bool contains(const Rect& r, double x, double y) {
  return double(r.x) <= x && x < double(r.x) + double(r.width) && double(r.y) <= y && y < double(r.y) + double(r.height);
}

// Clamping the point into the rectangle yields its nearest point, so the result is 0 inside.
// Squares order the monitors as true distances would.
double squared_distance(const Rect& r, double x, double y) {
  const double cx = std::clamp(x, double(r.x), double(r.x) + double(r.width));
  const double cy = std::clamp(y, double(r.y), double(r.y) + double(r.height));
  return (x - cx) * (x - cx) + (y - cy) * (y - cy);
}

// A limit of 0 counts as 1, so the side is never 0. For example, 340 at scale 1.5 gives 510, or
// 400 under a limit of 400.
std::uint32_t scaled_side(double logical, double scale, std::uint32_t limit) {
  const std::int64_t side = std::max<std::int64_t>(round_half_away(logical * scale), 1);
  return static_cast<std::uint32_t>(std::min<std::int64_t>(side, std::max<std::uint32_t>(limit, 1)));
}

// NaN would pass through the clamp, and converting it to an integer is undefined, so it is caught
// first.
std::int32_t clamp_offset(double value) {
  if (std::isnan(value)) return 0;
  const double limited = std::clamp(value, double(std::numeric_limits<std::int32_t>::min()),
                                    double(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(limited);
}

}  // namespace

base::Result<WorkArea> monitor_work_area_at_point(const std::vector<MonitorArea>& monitors, double x, double y) {
  if (monitors.empty()) return fail(kWindowFailed);
  const MonitorArea* chosen = nullptr;
  for (const auto& m : monitors) {
    if (contains(m.bounds, x, y)) {
      chosen = &m;
      break;
    }
  }
  if (!chosen && monitors.size() == 1) chosen = &monitors.front();
  if (!chosen) {
    double best = std::numeric_limits<double>::infinity();
    for (const auto& m : monitors) {
      const double d = squared_distance(m.bounds, x, y);
      if (d < best) {
        best = d;
        chosen = &m;
      }
    }
  }
  // Reached when no distance compared below infinity, as with a NaN coordinate; the first monitor
  // then stands in.
  if (!chosen) chosen = &monitors.front();
  return WorkArea{chosen->work_area, chosen->scale};
}

std::int64_t round_half_away(double value) { return static_cast<std::int64_t>(std::llround(value)); }

// The size is settled first because the largest allowed position depends on it: a 96 wide rect at
// x = 1900 in an area 0 to 1920 moves to 1824. The inner max keeps the clamp bounds in order when
// an area side is 0.
Rect clamp_rect_into_area(const Rect& area, const Rect& rect) {
  Rect out;
  out.width = std::max<std::uint32_t>(std::min(area.width, rect.width), 1);
  out.height = std::max<std::uint32_t>(std::min(area.height, rect.height), 1);
  const std::int64_t max_x = std::int64_t{area.x} + area.width - out.width;
  const std::int64_t max_y = std::int64_t{area.y} + area.height - out.height;
  out.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(rect.x, area.x, std::max<std::int64_t>(max_x, area.x)));
  out.y = static_cast<std::int32_t>(std::clamp<std::int64_t>(rect.y, area.y, std::max<std::int64_t>(max_y, area.y)));
  return out;
}

// Shrinks the picture to fit but never enlarges it. In a 1920x1040 area at scale 1, 1728x936 is
// available; a 3840x2160 picture fits by 822/2160, giving about 1477x936. A 100x100 picture gets
// the 480x280 minimum, which itself yields to the available space.
LogicalSize viewer_window_size(const Rect& work_area, double scale, std::uint32_t picture_width,
                               std::uint32_t picture_height) {
  if (!std::isfinite(scale) || scale <= 0) scale = 1;
  const double available_w = std::max(work_area.width / scale * 0.9, 1.0);
  const double available_h = std::max(work_area.height / scale * 0.9, 1.0);
  const double picture_w = std::max(picture_width / scale, 1.0);
  const double picture_h = std::max(picture_height / scale, 1.0);
  const double fit = std::min({std::max(available_w - 16, 1.0) / picture_w, std::max(available_h - 114, 1.0) / picture_h,
                               1.0});
  const double width = std::min(std::max(picture_w * fit + 16, 480.0), available_w);
  const double height = std::min(std::max(picture_h * fit + 114, 280.0), available_h);
  return {width, height};
}

Rect viewer_window_frame(const Rect& work_area, double scale, const LogicalSize& size) {
  Rect frame;
  frame.x = clamp_offset(double(work_area.x) + double(round_half_away((work_area.width - size.width * scale) / 2)));
  frame.y = clamp_offset(double(work_area.y) + double(round_half_away((work_area.height - size.height * scale) / 2)));
  frame.width = static_cast<std::uint32_t>(std::max<std::int64_t>(round_half_away(size.width * scale), 1));
  frame.height = static_cast<std::uint32_t>(std::max<std::int64_t>(round_half_away(size.height * scale), 1));
  return frame;
}

Rect toast_geometry(const Rect& work_area, double scale) {
  const std::uint32_t width = scaled_side(340, scale, work_area.width);
  const std::uint32_t height = scaled_side(88, scale, work_area.height);
  const std::int64_t room = std::int64_t{work_area.height} - height;
  // The margin gives way before the toast leaves the area: at scale 1, a 1040 high area keeps 24,
  // while a 100 high one has room for only 12.
  const std::int64_t margin = std::min<std::int64_t>(round_half_away(24 * scale), std::max<std::int64_t>(room, 0));
  Rect toast;
  toast.width = width;
  toast.height = height;
  toast.x = static_cast<std::int32_t>(work_area.x + (std::int64_t{work_area.width} - width) / 2);
  toast.y = static_cast<std::int32_t>(work_area.y + std::int64_t{work_area.height} - height - margin);
  return toast;
}

HistoryGeometry history_window_geometry(const Rect& work_area, double scale,
                                        std::optional<std::pair<std::int32_t, std::int32_t>> anchor, bool panel) {
  Rect bubble;
  bubble.width = scaled_side(96, scale, work_area.width);
  bubble.height = scaled_side(96, scale, work_area.height);
  if (anchor) {
    bubble.x = anchor->first;
    bubble.y = anchor->second;
  } else {
    // Without an anchor the bubble, 96 logical pixels wide, ends 24 short of the right edge and is
    // centred vertically.
    bubble.x = static_cast<std::int32_t>(work_area.x + std::int64_t{work_area.width} - round_half_away(120 * scale));
    bubble.y = static_cast<std::int32_t>(work_area.y + std::int64_t{work_area.height} / 2 - round_half_away(48 * scale));
  }
  bubble = clamp_rect_into_area(work_area, bubble);
  HistoryGeometry out{bubble, bubble};
  if (!panel) return out;
  Rect expanded;
  expanded.width = scaled_side(376, scale, work_area.width);
  expanded.height = scaled_side(760, scale, work_area.height);
  // Centred over the bubble, then pushed inside: at scale 1 in a 1920 wide area, a bubble at x =
  // 1800 asks for a panel at 1660 and gets 1544.
  expanded.x = static_cast<std::int32_t>(std::int64_t{bubble.x} + bubble.width / 2 - std::int64_t{expanded.width} / 2);
  expanded.y = bubble.y;
  out.panel = clamp_rect_into_area(work_area, expanded);
  return out;
}

}  // namespace native_runtime::quick_screenshot
