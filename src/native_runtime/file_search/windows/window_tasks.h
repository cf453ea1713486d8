#pragma once
// The background tasks of the search windows, spawned and never awaited;
// their errors are dropped and the next trigger repairs the windows.
#include <cstdint>

#include "base/result.h"

namespace native_runtime::file_search {

struct FileSearchState;

// After focus left a window: waits 100 ms (and while button 1 is held), then
// collapses and closes the menu unless the focus came back to the set.
void collapse_after_focus_loss(FileSearchState& state, std::uint64_t generation);
// Every 2 s while the service runs: re-lays the windows out when the bar's
// monitor changed its work area, scale or name. Only a shared-owned state is
// watched, only while it lives; the shutdown cancels the pending check.
void spawn_display_watch(FileSearchState& state);
// Keeps the card and the layout with the dragged bar while button 1 is
// held (the window manager reports the bar's place only when the move
// ends); once the button is up,
// snaps both into a valid layout over 13 frames (1 with reduced motion) and
// saves the anchor. "file-search:cancelled" when a newer drag, layout or
// press interrupts the snap.
base::Status settle_search_drag(FileSearchState& state, std::uint64_t drag_generation);

// The same, on the runtime's blocking pool.
void spawn_focus_loss_check(FileSearchState& state, std::uint64_t generation);
void spawn_drag_settle(FileSearchState& state, std::uint64_t drag_generation);

}  // namespace native_runtime::file_search
