#pragma once
// The search windows' geometry as pure arithmetic over one work area, its
// scale and an anchor, in physical pixels of the root window: the layout,
// the choice of monitor, the saved anchor's fractions and the menu's place.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native_runtime/file_search/windows/search_layout.h"
#include "native_runtime/file_search/settings.h"

namespace native_runtime::file_search {

struct SearchMonitor {
  std::string name;  // empty when the monitor has none
  Rect work_area;
  double scale = 1.0;  // DPI / 96
};

struct SearchPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const SearchPoint&) const = default;
};

// The scale is held to 0.5..8 (1 when not finite); never fails.
SearchLayout compute_search_layout(const Rect& work_area, double scale, std::optional<SearchPoint> anchor,
                                   bool expanded);

// The monitor whose work area is nearest to the point (inside: distance 0);
// on a tie the earlier one; none for an empty list.
std::optional<std::size_t> nearest_search_monitor(const std::vector<SearchMonitor>& monitors, double x, double y);

// The collapsed bar's place as unclamped fractions of the monitor's work area.
SavedAnchor saved_anchor_fractions(const Rect& bar, const SearchMonitor& monitor);
// The anchor point back from the fractions, each held to 0..1.
SearchPoint anchor_from_fractions(const Rect& work_area, double fx, double fy);

// The menu's rectangle: its top-left corner at the point unless that would
// push it out of the work area; `scale` is the monitor's own.
Rect place_search_menu(const Rect& work_area, double scale, SearchPoint point);

}  // namespace native_runtime::file_search
