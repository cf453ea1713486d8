/*
 * Places and shows the search windows from state prepared elsewhere. The two entry points, for the
 * bar with its card and for the menu, copy what they need under inner_mutex and release it before
 * they call the host. Both then send each window through place_search_window and end with a show
 * or hide step. The first failing step returns its error, and windows already moved stay where
 * they are.
 */
#include "native_runtime/file_search/windows/search_present.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "native_runtime/file_search/windows/layout_resolve.h"
#include "native_runtime/file_search/windows/saturating.h"
#include "native_runtime/file_search/windows/search_region.h"
#include "native_runtime/file_search/windows/search_window_events.h"
#include "native_runtime/file_search/windows/search_windows.h"
#include "native_runtime/file_search/service_state.h"

namespace native_runtime::file_search {
namespace {

constexpr const char* kWindowError = "file-search:window";

std::uint32_t shadow_radius(double radius) {
  if (std::isnan(radius) || radius <= 0) return 0;
  if (radius >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(radius);
}


}  // namespace

// The mark is a plain flag, not a count, so these guards must not be nested: the inner one's end
// would clear it while the outer one still moves windows.
LayoutInProgress::LayoutInProgress(FileSearchState& state) : state_(state) { state_.layout_in_progress = true; }
LayoutInProgress::~LayoutInProgress() { state_.layout_in_progress = false; }

SearchWindowHost* search_windows_of(FileSearchState& state) {
  FileSearchHost* host = state.host();
  return host ? host->search_windows() : nullptr;
}

SearchDisplay* search_display_of(FileSearchState& state) {
  FileSearchHost* host = state.host();
  return host ? host->search_display() : nullptr;
}

base::Status place_search_window(SearchWindowHost& host, std::string_view label, const Rect& rect,
                                 double corner_radius) {
  // Checked before the move, so a window without a native handle fails with nothing changed.
  if (!host.native_handle(label)) return base::fail(kWindowError);
  if (!host.move_resize(label, rect)) return base::fail(kWindowError);
  // Read after the move, which may have taken the window to a monitor with another scale; the
  // outline below depends on it.
  auto scale = host.scale(label);
  if (!scale) return base::fail(kWindowError);
  const auto outline = region_scan_lines(placed_window_region(rect.width, rect.height, *scale, corner_radius));
  if (!host.set_outline(label, outline)) return base::fail(kWindowError);
  // The shadow takes the logical radius as it is, while the outline above uses the radius
  // multiplied by the scale.
  if (!host.attach_shadow(label, shadow_radius(corner_radius), true)) return base::fail(kWindowError);
  return base::ok();
}

base::Status present_search_windows(FileSearchState& state, std::uint64_t n, bool activate) {
  // A newer generation has replaced this request, so it ends in success without touching a window.
  if (n != state.generation.load()) return base::ok();
  SearchLayout layout;
  bool expanded = false;
  bool bar_ready = false;
  bool results_ready = false;
  {
    std::lock_guard lock(state.inner_mutex);
    if (!search_windows_shown(state, state.inner)) return base::ok();
    // Hidden windows are a normal case, but shown windows without a layout leave nothing to place
    // and count as an error.
    if (!state.inner.layout) return base::fail(kWindowError);
    layout = *state.inner.layout;
    expanded = state.inner.expanded;
    bar_ready = state.inner.ready_windows.contains(std::string(kBarLabel));
    results_ready = state.inner.ready_windows.contains(std::string(kResultsLabel));
  }
  // Set before the first move and held until return on every path, because detect_bar_drag ignores
  // moves only while the mark is set.
  LayoutInProgress mark(state);
  SearchWindowHost* host = search_windows_of(state);
  if (!host || !host->exists(kBarLabel) || !host->exists(kResultsLabel)) return base::fail(kWindowError);
  if (auto placed = place_search_window(*host, kBarLabel, layout.bar, search_window_radius(kBarLabel, expanded));
      !placed) {
    return placed;
  }
  if (auto placed = place_search_window(*host, kResultsLabel, layout.card, search_window_radius(kResultsLabel, false));
      !placed) {
    return placed;
  }
  // The card appears only when both pages are ready, never without its bar. It is shown first and
  // without the focus, so that with `activate` the focus goes to the bar.
  if (results_ready && expanded && bar_ready) {
    if (auto shown = show_search_window(*host, kResultsLabel, false); !shown) return shown;
    if (auto shown = show_search_window(*host, kBarLabel, activate); !shown) return shown;
  } else {
    if (auto hidden = hide_search_window(*host, kResultsLabel); !hidden) return hidden;
    if (bar_ready) {
      if (auto shown = show_search_window(*host, kBarLabel, activate); !shown) return shown;
    }
  }
  // Reached only after every step succeeded; a failure above leaves the previous settled
  // generation in place.
  state.settled_generation = n;
  return base::ok();
}

base::Status open_search_menu(FileSearchState& state) {
  Rect bar;
  {
    std::lock_guard lock(state.inner_mutex);
    if (!search_windows_shown(state, state.inner)) return base::ok();
    if (!state.inner.menu_token || !state.inner.ready_windows.contains(std::string(kMenuLabel))) return base::ok();
    if (!state.inner.layout) return base::fail(kWindowError);
    bar = state.inner.layout->bar;
  }
  SearchDisplay* display = search_display_of(state);
  if (!display) return base::fail(kWindowError);
  auto monitor = pick_search_monitor(*display, bar);
  if (!monitor) return std::unexpected(monitor.error());
  // Without a readable pointer the menu goes to the bar's lower left corner. The sum is made in
  // double because adding the signed y to the unsigned height directly would wrap for a negative
  // result: y -60 with height 48 gives -12.
  SearchPoint point{bar.x, saturate_i32(static_cast<double>(bar.y) + bar.height)};
  if (auto pointer = display->pointer()) point = {saturate_i32(pointer->first), saturate_i32(pointer->second)};
  const Rect rect = place_search_menu(monitor->work_area, monitor->scale, point);
  SearchWindowHost* host = search_windows_of(state);
  if (!host || !host->exists(kMenuLabel)) return base::fail(kWindowError);
  if (auto placed = place_search_window(*host, kMenuLabel, rect, search_window_radius(kMenuLabel, false)); !placed) {
    return placed;
  }
  return show_search_window(*host, kMenuLabel, true);
}

}  // namespace native_runtime::file_search
