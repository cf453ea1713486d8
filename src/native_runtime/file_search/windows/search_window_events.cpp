/*
 * Sorts window events into the reactions supplied by the caller and tells it whether to prevent a
 * close. State is read under inner_mutex, and the reactions run after it is released. Bar moves go
 * through detect_bar_drag, which filters out the program's own moves before a settle task starts.
 */
#include "native_runtime/file_search/windows/search_window_events.h"

#include <mutex>
#include <string>

#include "native_runtime/file_search/service_state.h"

namespace native_runtime::file_search {
namespace {

// An unset reaction is skipped, since calling an empty std::function throws.
void call(const std::function<void()>& f) {
  if (f) f();
}

}  // namespace

bool search_windows_shown(const FileSearchState& state, const FileSearchInner& inner) {
  return inner.settings.enabled && !inner.hidden && !inner.suspended && !state.stopping.load();
}

bool handle_search_window_event(FileSearchState& state, std::string_view label, SearchWindowEvent event,
                                const SearchWindowReactions& reactions) {
  switch (event) {
    case SearchWindowEvent::Moved:
      if (label == kBarLabel) detect_bar_drag(state, reactions);
      return false;
    case SearchWindowEvent::ScaleChanged:
      detect_bar_drag(state, reactions);
      return false;
    case SearchWindowEvent::CloseRequested:
      // A search window is never closed by the user: it hides.
      call(label == kMenuLabel ? reactions.close_menu : reactions.hide_all);
      return true;
    case SearchWindowEvent::Destroyed: {
      bool enabled = false;
      {
        std::lock_guard lock(state.inner_mutex);
        // The page went with its window, so present_search_windows must no longer count it as
        // ready.
        state.inner.ready_windows.erase(std::string(label));
        enabled = state.inner.settings.enabled;
      }
      // The menu can go without taking the others along, and with the search disabled nothing is
      // withdrawn.
      if (enabled && (label == kBarLabel || label == kResultsLabel)) call(reactions.withdraw);
      return false;
    }
    case SearchWindowEvent::FocusLost:
      // Hands over the generation at the moment of the loss, so a later check can compare it with
      // the current one.
      if (reactions.check_focus_loss) reactions.check_focus_loss(state.generation.load());
      return false;
    case SearchWindowEvent::Other:
      return false;
  }
  return false;
}

void detect_bar_drag(FileSearchState& state, const SearchWindowReactions& reactions) {
  if (state.layout_in_progress.load()) return;
  {
    std::lock_guard lock(state.inner_mutex);
    if (!search_windows_shown(state, state.inner)) return;
  }
  if (!reactions.primary_button_down || !reactions.primary_button_down()) return;
  // fetch_add returns the old value, so adding 1 gives this move its own number: from 6, the
  // counter and g both become 7.
  const std::uint64_t g = state.drag_generation.fetch_add(1) + 1;
  if (reactions.settle_drag) reactions.settle_drag(g);
}

}  // namespace native_runtime::file_search
