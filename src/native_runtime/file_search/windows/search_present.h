#pragma once
// Placing and showing the search windows on the main thread: one window moved
// to its rectangle with its rounded outline and soft shadow, the bar and the
// card of the layout in force, and the menu at the pointer.
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "native_runtime/file_search/windows/search_layout.h"

namespace native_runtime::file_search {

struct FileSearchState;
class SearchWindowHost;
class SearchDisplay;

// The search windows of the state's host; null without a host or windows.
SearchWindowHost* search_windows_of(FileSearchState& state);
SearchDisplay* search_display_of(FileSearchState& state);

// Marks the program's own moves of the windows, so that they are not taken
// for a drag; cleared whatever way the moves end.
class LayoutInProgress {
 public:
  explicit LayoutInProgress(FileSearchState& state);
  ~LayoutInProgress();
  LayoutInProgress(const LayoutInProgress&) = delete;
  LayoutInProgress& operator=(const LayoutInProgress&) = delete;

 private:
  FileSearchState& state_;
};

// Moves and sizes the window to `rect` (physical pixels), clips it to the
// rounded outline of `corner_radius` (logical) at the window's scale and
// refreshes its shadow, creating one. "file-search:window"; earlier steps
// stay done.
base::Status place_search_window(SearchWindowHost& host, std::string_view label, const Rect& rect,
                                 double corner_radius);

// Places the bar and the card of the layout in force for generation `n` and
// shows those whose pages are ready (the card only while expanded). An older
// generation or windows not shown: nothing, success.
base::Status present_search_windows(FileSearchState& state, std::uint64_t n, bool activate);

// Places the open menu at the pointer on the bar's monitor and shows it with
// the focus; nothing without a menu token or before its page is ready.
base::Status open_search_menu(FileSearchState& state);

}  // namespace native_runtime::file_search
