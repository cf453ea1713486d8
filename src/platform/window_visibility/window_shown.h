#pragma once
// Whether a window is on the screen for the user: visible and not minimised.
// The window is reached through the two questions only, so that callers hand
// in whatever window their application wires.
#include "base/result.h"

namespace platform::window_visibility {

class ShownQuery {
 public:
  virtual ~ShownQuery() = default;
  virtual base::Result<bool> is_visible() const = 0;
  virtual base::Result<bool> is_minimized() const = 0;
};

// A failed query counts as not shown.
bool is_window_shown(const ShownQuery& window);

}  // namespace platform::window_visibility
