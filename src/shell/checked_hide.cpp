/*
 * Hides a window through the shell and then its platform window, stopping at the first step that
 * fails, and succeeds only when both report it invisible.
 */
#include "shell/checked_hide.h"

#include <string>

#include "shell/native_window.h"
#include "shell/window.h"

namespace shell {

base::Status hide_window_checked(Window& window) {
  const auto failed = [] { return base::fail(std::string(kHideFailed)); };
  if (!window.hide()) return failed();
  auto native = window.native_window();
  // The lookup may fail or may hold a null window.
  if (!native || !*native) return failed();
  if (!(*native)->exists()) return failed();
  if (!(*native)->hide()) return failed();
  if ((*native)->is_visible()) return failed();
  auto visible = window.is_visible();
  if (!visible || *visible) return failed();
  return base::ok();
}

}  // namespace shell
