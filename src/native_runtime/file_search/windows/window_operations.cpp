/*
 * Carries layout decisions out on the search windows. Each operation starts by fetching the window
 * host and answers "file-search:window" when there is none. Geometry arrives in an ApplyRequest,
 * as plain coordinates, or from the stored layout, which the drag-following operation shifts along
 * with the bar. Operations that change what is shown also emit the state, while the two drag
 * operations, which run many times in a row, do not.
 */
#include "native_runtime/file_search/windows/window_operations.h"

#include <mutex>

#include "native_runtime/file_search/windows/bar_morph.h"
#include "native_runtime/file_search/reporting.h"
#include "native_runtime/file_search/windows/search_present.h"
#include "native_runtime/file_search/windows/search_window_events.h"
#include "native_runtime/file_search/windows/search_windows.h"
#include "native_runtime/file_search/service_state.h"

namespace native_runtime::file_search {
namespace {

constexpr const char* kWindowError = "file-search:window";

// Goes through unsigned because signed overflow is undefined; here 2147483647 + 1 wraps to
// -2147483648.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}


}  // namespace

base::Status apply_operation(FileSearchState& state, const ApplyRequest& request) {
  SearchWindowHost* host = search_windows_of(state);
  if (!host) return base::fail(kWindowError);
  if (auto made = create_search_windows(*host); !made) return made;
  // Read before anything is presented, since both morphs start from where the bar stood before
  // this request.
  const Rect from = bar_visible_rect(*host, request.anchor);
  // Only a real change from expanded to collapsed comes here. Collapsed to collapsed takes the
  // other branch, which presents the windows without a morph.
  if (request.was_expanded && !request.expanded) {
    schedule_results_hide(state, request.generation);
    // The window's own frame is preferred; the visible rectangle stands in when the host cannot
    // report one.
    Rect origin = from;
    if (auto frame = host->frame(kBarLabel)) origin = *frame;
    if (auto morph = start_bar_morph(state, request.generation, from, request.anchor, origin); !morph) return morph;
  } else {
    if (auto shown = present_search_windows(state, request.generation, request.focus); !shown) return shown;
    if (request.expanded && !request.was_expanded) {
      if (auto morph = start_bar_morph(state, request.generation, from, request.bar, request.bar); !morph) {
        return morph;
      }
    }
  }
  emit_file_search_state(state);
  return base::ok();
}

base::Status withdraw_operation(FileSearchState& state) {
  SearchWindowHost* host = search_windows_of(state);
  if (!host) return base::fail(kWindowError);
  withdraw_search_windows(state, *host);
  return base::ok();
}

base::Status hide_menu_operation(FileSearchState& state) {
  SearchWindowHost* host = search_windows_of(state);
  if (!host) return base::fail(kWindowError);
  // A menu window that was never created counts as hidden, and the state is still emitted.
  if (host->exists(kMenuLabel)) {
    if (auto hidden = hide_search_window(*host, kMenuLabel); !hidden) return hidden;
  }
  emit_file_search_state(state);
  return base::ok();
}

base::Status hide_all_operation(FileSearchState& state, bool close) {
  SearchWindowHost* host = search_windows_of(state);
  if (!host) return base::fail(kWindowError);
  // A failure is remembered, not returned at once, so one stuck window does not keep the others on
  // screen or hold back the state event.
  bool failed = false;
  for (const auto label : {kMenuLabel, kResultsLabel, kBarLabel}) {
    if (!host->exists(label)) continue;
    const auto done = close ? host->destroy_checked(label) : hide_search_window(*host, label);
    if (!done) failed = true;
  }
  emit_file_search_state(state);
  if (failed) return base::fail(kWindowError);
  return base::ok();
}

base::Status show_main_operation(FileSearchState& state) {
  FileSearchHost* host = state.host();
  SearchWindowHost* windows = search_windows_of(state);
  if (!host || !windows) return base::fail(kWindowError);
  windows->show_main();
  host->emit_to(kMainLabel, kNavigateEvent, "null");
  return base::ok();
}

// Shifts everything by the distance between the bar's real frame and its stored place. With the
// bar stored at (100, 50) and found at (130, 45), dx is 30 and dy is -5, so a card at (100, 120)
// goes to (130, 115). The lock spans reading the frame and storing the result, so no other holder
// of it can replace the layout in between.
base::Status follow_drag_operation(FileSearchState& state) {
  SearchWindowHost* host = search_windows_of(state);
  if (!host) return base::fail(kWindowError);
  std::lock_guard lock(state.inner_mutex);
  if (!host->exists(kBarLabel)) return base::fail(kWindowError);
  auto frame = host->frame(kBarLabel);
  if (!frame) return base::fail(kWindowError);
  FileSearchInner& inner = state.inner;
  // Without a stored layout there is nothing to shift, which is a success.
  if (!inner.layout) return base::ok();
  SearchLayout moved = *inner.layout;
  const std::int32_t dx = wrapping_sub(frame->x, moved.bar.x);
  const std::int32_t dy = wrapping_sub(frame->y, moved.bar.y);
  moved.bar.x = frame->x;
  moved.bar.y = frame->y;
  moved.anchor.x = wrapping_add(moved.anchor.x, dx);
  moved.anchor.y = wrapping_add(moved.anchor.y, dy);
  moved.card.x = wrapping_add(moved.card.x, dx);
  moved.card.y = wrapping_add(moved.card.y, dy);
  inner.layout = moved;
  if (inner.expanded && host->exists(kResultsLabel)) {
    if (!host->move_to(kResultsLabel, moved.card.x, moved.card.y)) return base::fail(kWindowError);
  }
  // The remembered bar rectangle is the anchor, not the bar window's frame; save_anchor later
  // turns it into the saved position.
  inner.bar_rect = moved.anchor;
  return base::ok();
}

base::Status present_operation(FileSearchState& state, std::uint64_t n) {
  emit_file_search_state(state);
  auto shown = present_search_windows(state, n, false);
  if (shown) shown = open_search_menu(state);
  if (!shown) {
    // The caller gets the error that stopped the presentation; the outcome of withdrawing must not
    // replace it.
    base::ignore_result(withdraw_operation(state), "withdrawing after a failure that is already being returned");
    return shown;
  }
  return base::ok();
}

base::Status menu_toggle_operation(FileSearchState& state, bool close) {
  SearchWindowHost* host = search_windows_of(state);
  if (!host) return base::fail(kWindowError);
  // Runs for closing too, so both directions start from a complete set of windows.
  if (auto made = create_search_windows(*host); !made) return made;
  emit_file_search_state(state);
  if (close) {
    if (host->exists(kMenuLabel)) return hide_search_window(*host, kMenuLabel);
    return base::ok();
  }
  return open_search_menu(state);
}

base::Status drag_frame_operation(FileSearchState& state, std::uint64_t n, std::int32_t bar_x, std::int32_t bar_y,
                                  std::int32_t card_x, std::int32_t card_y) {
  {
    std::lock_guard lock(state.inner_mutex);
    // A stale frame is dropped with success. The snap loop in settle_search_drag makes the same
    // comparison before its next frame and reports the cancellation there.
    if (state.generation.load() != n || !search_windows_shown(state, state.inner)) return base::ok();
  }
  SearchWindowHost* host = search_windows_of(state);
  if (!host) return base::fail(kWindowError);
  // A named local, so that it lives until the return and spans both moves.
  LayoutInProgress mark(state);
  if (!host->move_to(kBarLabel, bar_x, bar_y)) return base::fail(kWindowError);
  if (!host->move_to(kResultsLabel, card_x, card_y)) return base::fail(kWindowError);
  return base::ok();
}

}  // namespace native_runtime::file_search
