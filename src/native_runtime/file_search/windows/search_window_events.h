#pragma once
// What the search windows' events start: the close request hides instead of
// closing, a destroyed bar or card withdraws the set, focus loss and bar
// moves start the checks that collapse or settle the windows.
#include <cstdint>
#include <functional>
#include <string_view>

namespace native_runtime::file_search {

struct FileSearchState;
struct FileSearchInner;

enum class SearchWindowEvent { Moved, ScaleChanged, CloseRequested, Destroyed, FocusLost, Other };

// The work the events hand on; the tasks run on the async runtime.
struct SearchWindowReactions {
  std::function<void()> close_menu;
  std::function<void()> hide_all;
  std::function<void()> withdraw;  // on the main thread, at once
  std::function<void(std::uint64_t generation)> check_focus_loss;
  std::function<void(std::uint64_t drag_generation)> settle_drag;
  std::function<bool()> primary_button_down;
};

// Enabled, neither hidden nor suspended, not stopping; under the state lock.
bool search_windows_shown(const FileSearchState& state, const FileSearchInner& inner);

// Main thread. True when a close request must be prevented (always, for the
// search windows).
bool handle_search_window_event(FileSearchState& state, std::string_view label, SearchWindowEvent event,
                                const SearchWindowReactions& reactions);

// A move while the user holds the bar: one settle task per move, each newer
// one superseding the older through the drag generation.
void detect_bar_drag(FileSearchState& state, const SearchWindowReactions& reactions);

}  // namespace native_runtime::file_search
