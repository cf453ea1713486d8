/*
 * Defines the fixed set of search windows and creates, shows, hides and recognises them through
 * the host interface. Creation walks the table and skips windows that exist, so it can be called
 * again. Failures from the host are reduced to one window error. Withdrawal changes the shared
 * state first, then hides the windows and finally reports the new state.
 */
#include "native_runtime/file_search/windows/search_windows.h"

#include <vector>

#include "native_runtime/file_search/reporting.h"
#include "native_runtime/file_search/service_state.h"

namespace native_runtime::file_search {
namespace {

constexpr const char* kWindowError = "file-search:window";
constexpr int kOwnerLevels = 8;

void destroy_all(SearchWindowHost& host, const std::vector<std::string_view>& labels) {
  for (const auto label : labels) host.destroy(label);
}

}  // namespace

// The sizes only serve creation; place_search_window later sets the real rectangle in physical
// pixels.
const std::array<SearchWindowKind, 3> kSearchWindows = {{
    {kBarLabel, "bar", 148, 48},
    {kResultsLabel, "results", 500, 406},
    {kMenuLabel, "menu", 300, 162},
}};

std::string search_window_page(std::string_view role) { return "file-search.html?role=" + std::string(role); }

// Only the bar's radius depends on `expanded`; any label other than bar and menu gets 24.
double search_window_radius(std::string_view label, bool expanded) {
  if (label == kBarLabel) return expanded ? 28 : 24;
  if (label == kMenuLabel) return 16;
  return 24;
}

base::Status style_search_window(std::uint64_t handle) {
  (void)handle;
  return base::ok();
}

base::Status create_search_windows(SearchWindowHost& host) {
  // Holds only windows made by this call, so a clean-up never destroys one that existed before.
  std::vector<std::string_view> created;
  for (const auto& kind : kSearchWindows) {
    if (host.exists(kind.label)) continue;
    auto data_dir = host.app_data_dir();
    if (!data_dir) return base::fail(kWindowError);
    SearchWindowOptions options{std::string(kind.label), search_window_page(kind.role), kind.width, kind.height,
                                *data_dir / kSearchWebviewFolder};
    if (!host.create(options)) {
      destroy_all(host, created);
      return base::fail(kWindowError);
    }
    // Recorded before the styling step, so that a window whose styling fails is destroyed with the
    // rest.
    created.push_back(kind.label);
    const auto handle = host.native_handle(kind.label);
    if (!handle) return base::fail(kWindowError);
    if (!style_search_window(*handle)) {
      destroy_all(host, created);
      return base::fail(kWindowError);
    }
  }
  return base::ok();
}

base::Status show_search_window(SearchWindowHost& host, std::string_view label, bool activate) {
  if (!host.exists(label)) return base::fail(kWindowError);
  // Only the path without focus asks for a native handle here; the focusing path leaves the
  // outcome to the host.
  if (!activate && !host.native_handle(label)) return base::fail(kWindowError);
  const auto shown = activate ? host.show_and_focus(label) : host.show_without_focus(label);
  if (!shown) return base::fail(kWindowError);
  return base::ok();
}

base::Status hide_search_window(SearchWindowHost& host, std::string_view label) {
  if (!host.native_handle(label)) return base::fail(kWindowError);
  if (!host.hide_checked(label)) return base::fail(kWindowError);
  return base::ok();
}

void withdraw_search_windows(FileSearchState& state, SearchWindowHost& host) {
  if (state.stopping) return;
  // Raising the generation makes a present_search_windows call that still carries the old number
  // end without showing anything.
  ++state.generation;
  {
    // The lock covers only the state change and is released before the host calls and the state
    // report below.
    std::lock_guard lock(state.inner_mutex);
    state.inner.expanded = false;
    state.inner.hidden = true;
    state.inner.menu_token.reset();
  }
  for (const auto label : {kMenuLabel, kResultsLabel, kBarLabel}) {
    // Each window is tried on its own, so one that fails to hide does not keep the others on
    // screen.
    if (host.exists(label))
      base::ignore_result(hide_search_window(host, label), "best-effort window chrome; the window may be gone");
  }
  emit_file_search_state(state);
}

bool foreground_is_search_window(SearchWindowHost& host, ForegroundQuery& foreground) {
  std::optional<std::uint64_t> window = foreground.foreground_root();
  // Level 0 is the foreground window itself, so at most eight windows are compared. The bound also
  // ends the walk if the owners form a loop; a missing or zero owner ends it earlier.
  for (int level = 0; level < kOwnerLevels && window && *window != 0; ++level) {
    for (const auto& kind : kSearchWindows) {
      // `window` holds a value here, so a search window without a native handle, which yields
      // none, cannot match.
      if (host.native_handle(kind.label) == window) return true;
    }
    window = foreground.owner_of(*window);
  }
  return false;
}

}  // namespace native_runtime::file_search
