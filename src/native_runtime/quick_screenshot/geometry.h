#pragma once
// Where quick screenshot's windows go: pure functions over monitor rectangles,
// work areas and scale factors, all in physical pixels unless named logical.
#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "payload/capture_records.h"

namespace native_runtime::quick_screenshot {

using payload::Rect;

struct MonitorArea {
  Rect bounds;
  Rect work_area;
  double scale = 1.0;
};

struct WorkArea {
  Rect work_area;
  double scale = 1.0;
};

// The first monitor holding the point (right and bottom edges excluded), else
// the only one, else the nearest (ties: the earlier); "screenshot:window-failed"
// for an empty list.
base::Result<WorkArea> monitor_work_area_at_point(const std::vector<MonitorArea>& monitors, double x, double y);

// Nearest integer, halves away from zero.
std::int64_t round_half_away(double value);

// Each side min(area side, side) but at least 1, moved inside the area.
Rect clamp_rect_into_area(const Rect& area, const Rect& rect);

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// A viewer's inner size for a picture, within 90 % of the work area.
LogicalSize viewer_window_size(const Rect& work_area, double scale, std::uint32_t picture_width,
                               std::uint32_t picture_height);
// The viewer's top-left corner centring `size` in the work area.
Rect viewer_window_frame(const Rect& work_area, double scale, const LogicalSize& size);

// The toast at the bottom centre of the primary monitor's work area.
Rect toast_geometry(const Rect& work_area, double scale);

struct HistoryGeometry {
  Rect bubble;
  Rect panel;  // the bubble when no panel is wanted
};
HistoryGeometry history_window_geometry(const Rect& work_area, double scale,
                                        std::optional<std::pair<std::int32_t, std::int32_t>> anchor, bool panel);

}  // namespace native_runtime::quick_screenshot
