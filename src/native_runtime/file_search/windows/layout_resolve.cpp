/*
 * Decides which anchor and which monitor a layout is computed for. The bar's current rectangle
 * comes first, then the saved fractions, and otherwise there is no anchor. The monitor is the one
 * nearest to that reference, or to the pointer without one, and compute_search_layout does the
 * rest.
 */
#include "native_runtime/file_search/windows/layout_resolve.h"

#include <cmath>
#include <mutex>
#include <string>
#include <tuple>

#include "native_runtime/file_search/service_state.h"

namespace native_runtime::file_search {
namespace {

constexpr const char* kWindowError = "file-search:window";

}  // namespace

base::Result<SearchMonitor> pick_search_monitor(SearchDisplay& display, const std::optional<Rect>& bar) {
  double x = 0;
  double y = 0;
  if (bar) {
    // Uses the centre, so a bar across two monitors goes with the one holding its middle. With
    // neither bar nor pointer the point stays at (0, 0).
    x = bar->x + bar->width / 2.0;
    y = bar->y + bar->height / 2.0;
  } else if (auto pointer = display.pointer()) {
    std::tie(x, y) = *pointer;
  }
  auto monitors = display.monitors();
  if (!monitors) return base::fail(kWindowError);
  const auto chosen = nearest_search_monitor(*monitors, x, y);
  if (!chosen) return base::fail(kWindowError);
  return std::move((*monitors)[*chosen]);
}

base::Result<SearchLayout> resolve_search_layout(FileSearchState& state, SearchDisplay& display, bool expanded) {
  std::optional<Rect> bar;
  std::optional<SavedAnchor> saved;
  {
    // Copied out so that the display is queried without the lock.
    std::lock_guard lock(state.inner_mutex);
    bar = state.inner.bar_rect;
    saved = state.inner.settings.anchor;
  }

  std::optional<SearchPoint> anchor;
  std::optional<Rect> reference;
  if (bar) {
    anchor = SearchPoint{bar->x, bar->y};
    reference = bar;
  } else if (saved && std::isfinite(saved->x) && std::isfinite(saved->y)) {
    // A failed query or an absent monitor name is no error here: the anchor stays empty, and the
    // layout uses its default place.
    if (auto monitors = display.monitors()) {
      for (const auto& monitor : *monitors) {
        if (monitor.name != saved->monitor) continue;
        anchor = anchor_from_fractions(monitor.work_area, saved->x, saved->y);
        // Zero size makes the centre taken by pick_search_monitor the anchor point itself.
        reference = Rect{anchor->x, anchor->y, 0, 0};
        break;
      }
    }
  }

  auto monitor = pick_search_monitor(display, reference);
  if (!monitor) return base::fail(kWindowError);
  return compute_search_layout(monitor->work_area, monitor->scale, anchor, expanded);
}

}  // namespace native_runtime::file_search
