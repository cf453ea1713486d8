#pragma once
// The named window operations the asynchronous side hands to the main
// thread (through run_window_task) and awaits: each one runs there whole.
#include <cstdint>

#include "base/result.h"
#include "native_runtime/file_search/windows/search_layout.h"

namespace native_runtime::file_search {

struct FileSearchState;

inline constexpr std::string_view kNavigateEvent = "file-search-navigate";

struct ApplyRequest {
  Rect anchor;
  Rect bar;
  std::uint64_t generation = 0;
  bool expanded = false;
  bool was_expanded = false;
  bool focus = false;
};

// Creates what is missing, then morphs the bar down (the card hidden shortly
// after) or places and shows the windows, morphing the bar up when expanding.
base::Status apply_operation(FileSearchState& state, const ApplyRequest& request);
base::Status withdraw_operation(FileSearchState& state);
base::Status hide_menu_operation(FileSearchState& state);
// Menu, card, bar: destroyed with `close`, else hidden; every one is tried.
base::Status hide_all_operation(FileSearchState& state, bool close);
base::Status show_main_operation(FileSearchState& state);
// Moves the stored layout, and the card when expanded, with the bar window.
base::Status follow_drag_operation(FileSearchState& state);
// Presents generation `n` and opens the menu; withdraws when either fails.
base::Status present_operation(FileSearchState& state, std::uint64_t n);
base::Status menu_toggle_operation(FileSearchState& state, bool close);
// Moves the bar and the card while generation `n` is current and shown.
base::Status drag_frame_operation(FileSearchState& state, std::uint64_t n, std::int32_t bar_x, std::int32_t bar_y,
                                  std::int32_t card_x, std::int32_t card_y);

}  // namespace native_runtime::file_search
