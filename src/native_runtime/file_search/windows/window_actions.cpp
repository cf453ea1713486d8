/*
 * Carries out the search window actions: applying a layout, closing the menu, hiding the set and
 * opening the main window. Applying, closing and hiding first take the window lock, so they run
 * one after another, then change the state under inner_mutex and hand the window work to
 * run_window_task. The window lock is held until that work has returned, while inner_mutex is
 * released before it starts. Raising the generation marks earlier layout requests as outdated.
 */
#include "native_runtime/file_search/windows/window_actions.h"

#include <future>
#include <mutex>

#include "native_runtime/file_search/query/lane_lock.h"
#include "native_runtime/file_search/windows/layout_resolve.h"
#include "native_runtime/file_search/windows/search_present.h"
#include "native_runtime/file_search/windows/search_window_events.h"
#include "native_runtime/file_search/service_state.h"
#include "native_runtime/file_search/windows/window_operations.h"
#include "native_runtime/file_search/windows/window_task.h"
#include "native_runtime/file_search/windows/window_tasks.h"

namespace native_runtime::file_search {
namespace {

constexpr const char* kWindowError = "file-search:window";

bool windows_shown(FileSearchState& state) {
  std::lock_guard lock(state.inner_mutex);
  return search_windows_shown(state, state.inner);
}

}  // namespace

// Turns the callback of the lane lock into a blocking wait. The promise is local and captured by
// reference, which holds because get() does not return before the callback has set it. Do not call
// this on a thread that the current holder needs in order to finish.
LanePermit hold_window_lock(FileSearchState& state) {
  std::promise<LanePermit> granted;
  auto permit = granted.get_future();
  state.window_lock.acquire([&granted](LanePermit held) { granted.set_value(std::move(held)); });
  return permit.get();
}

base::Status apply_search_layout(FileSearchState& state, std::optional<std::uint64_t> expected, bool expanded,
                                 bool focus) {
  LanePermit permit = hold_window_lock(state);
  // Compared only after the lock is granted, since the generation may have moved on during the
  // wait. Without an expected value the layout is applied in any case.
  if (expected && *expected != state.generation.load()) return base::ok();
  if (!windows_shown(state)) return base::fail("file-search:hidden");
  SearchDisplay* display = search_display_of(state);
  if (!display) return base::fail(kWindowError);
  auto layout = resolve_search_layout(state, *display, expanded);
  if (!layout) return std::unexpected(layout.error());
  // The 0 and the first false are filled in below, because the generation and the previous
  // expanded state must be read under inner_mutex.
  ApplyRequest request{layout->anchor, layout->bar, 0, expanded, false, focus};
  {
    std::lock_guard lock(state.inner_mutex);
    request.was_expanded = state.inner.expanded;
    // The new number is taken in the same locked section that stores the layout, so a reader
    // holding inner_mutex never sees one without the other. A counter at 4 becomes 5, and the
    // request carries 5.
    request.generation = state.generation.fetch_add(1) + 1;
    state.inner.expanded = expanded;
    state.inner.bar_rect = layout->anchor;
    state.inner.layout = *layout;
  }
  if (!expanded) base::ignore_result(reset_result_slot(state, 1), "resetting a slot that may already be empty");
  auto applied = run_window_task<void>(state, [&state, request] { return apply_operation(state, request); });
  if (applied) return base::ok();
  // The state already describes the new layout, so after a failed apply the windows are withdrawn.
  // The caller gets the apply error, or the general window error if withdrawing fails too.
  auto withdrawn = run_window_task<void>(state, [&state] { return withdraw_operation(state); });
  if (!withdrawn) return base::fail(kWindowError);
  return applied;
}

base::Status close_search_menu(FileSearchState& state, std::optional<std::uint64_t> token) {
  LanePermit permit = hold_window_lock(state);
  {
    std::lock_guard lock(state.inner_mutex);
    // A given token must match the open menu's, so a late request cannot close a newer menu; with
    // no menu open it is expired as well. Without a token, whatever menu is open is closed.
    if (token && state.inner.menu_token != token) return base::fail("file-search:expired");
    state.inner.menu_token.reset();
  }
  return run_window_task<void>(state, [&state] { return hide_menu_operation(state); });
}

// With `hide` the set is marked hidden. Without it the call only acts when the search is disabled,
// and returns early otherwise. In both cases a disabled search also passes `close` on to the
// window operation.
base::Status hide_search_windows(FileSearchState& state, bool hide) {
  LanePermit permit = hold_window_lock(state);
  bool close = false;
  {
    std::lock_guard lock(state.inner_mutex);
    FileSearchInner& inner = state.inner;
    if (hide) {
      inner.hidden = true;
    } else if (inner.settings.enabled) {
      return base::ok();
    }
    inner.expanded = false;
    inner.menu_token.reset();
    close = !inner.settings.enabled;
    // Pages of windows about to be closed must not count as ready when the set is next presented.
    if (close) inner.ready_windows.clear();
  }
  state.generation.fetch_add(1);
  base::ignore_result(reset_result_slot(state, 1), "resetting a slot that may already be empty");
  return run_window_task<void>(state, [&state, close] { return hide_all_operation(state, close); });
}

// Collapsing comes first and takes the window lock itself, releasing it before the main window is
// shown. If it fails, for example because the search windows are hidden, the main window is not
// opened.
base::Status open_main_from_search(FileSearchState& state) {
  if (auto collapsed = apply_search_layout(state, std::nullopt, false, false); !collapsed) return collapsed;
  auto shown = run_window_task<void>(state, [&state] { return show_main_operation(state); });
  if (!shown) return base::fail(kWindowError);
  return base::ok();
}

void install_window_ports(FileSearchState& state) {
  state.ports.apply_search_layout = apply_search_layout;
  state.ports.watch_search_display = spawn_display_watch;
}

}  // namespace native_runtime::file_search
