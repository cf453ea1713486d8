#pragma once
// The asynchronous side of the search windows: each action decides on the
// runtime, records the outcome in the state, and hands the window work to
// the main thread, awaiting it. The window lock keeps apply, menu close and
// hide from interleaving; generations, not cancellation, stop older work.
#include <cstdint>
#include <optional>

#include "base/result.h"

namespace native_runtime::file_search {

struct FileSearchState;
class LanePermit;

// Waits for the window lock without a deadline.
LanePermit hold_window_lock(FileSearchState& state);

// Lays the windows out again, expanded or collapsed. Nothing when an expected
// generation is given and no longer current; "file-search:hidden" when the
// windows are not shown; a failed apply withdraws the windows.
base::Status apply_search_layout(FileSearchState& state, std::optional<std::uint64_t> expected, bool expanded,
                                 bool focus);
// "file-search:expired" when `token` is given and no menu of it is open.
base::Status close_search_menu(FileSearchState& state, std::optional<std::uint64_t> token);
// `hide` true: the user hid the windows. False: closes them for good unless
// the bar is still enabled.
base::Status hide_search_windows(FileSearchState& state, bool hide);
// Collapses, then shows "main" with "file-search-navigate".
base::Status open_main_from_search(FileSearchState& state);

// Plugs the layout and the display watch into the state's ports.
void install_window_ports(FileSearchState& state);

}  // namespace native_runtime::file_search
