/*
 * Asks for visibility first and for the minimised state only after a yes; an error from either
 * gives false.
 */
#include "platform/window_visibility/window_shown.h"

namespace platform::window_visibility {

bool is_window_shown(const ShownQuery& window) {
  auto visible = window.is_visible();
  if (!visible || !*visible) return false;
  auto minimized = window.is_minimized();
  return minimized && !*minimized;
}

}  // namespace platform::window_visibility
