/*
 * Counts a window as shown only if both queries succeed, reporting it visible and not minimized.
 */
#include "native_runtime/file_search/window_shown.h"

namespace native_runtime::file_search {

bool is_window_shown(const ShownQuery& window) {
  auto visible = window.is_visible();
  if (!visible || !*visible) return false;
  auto minimized = window.is_minimized();
  return minimized && !*minimized;
}

}  // namespace native_runtime::file_search
