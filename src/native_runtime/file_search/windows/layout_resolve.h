#pragma once
// The layout around the saved state: which anchor and which monitor, read
// from the display the application runs on.
#include <optional>
#include <utility>
#include <vector>

#include "base/result.h"
#include "native_runtime/file_search/windows/layout_compute.h"

namespace native_runtime::file_search {

struct FileSearchState;

// The monitors and the pointer, in physical pixels of the root window.
class SearchDisplay {
 public:
  virtual ~SearchDisplay() = default;
  // In the display's own order.
  virtual base::Result<std::vector<SearchMonitor>> monitors() = 0;
  // None when the pointer cannot be read.
  virtual std::optional<std::pair<double, double>> pointer() = 0;
};

// The monitor nearest the bar's centre, or the pointer without a bar;
// "file-search:window" without monitors.
base::Result<SearchMonitor> pick_search_monitor(SearchDisplay& display, const std::optional<Rect>& bar);

// Anchored at the bar in force, else at the saved anchor on its monitor when
// that is still connected, else at the default place on the pointer's monitor.
base::Result<SearchLayout> resolve_search_layout(FileSearchState& state, SearchDisplay& display, bool expanded);

}  // namespace native_runtime::file_search
