#pragma once
// The checked hide every part of the program uses before it relies on a
// window being off the screen.
#include <string_view>

#include "base/result.h"

namespace shell {

class Window;

inline constexpr std::string_view kHideFailed = "window:hide-failed";

// Hides through the shell, then always also through the platform window,
// which must still exist and end up unmapped; the shell must then report the
// window invisible. Any failure is "window:hide-failed" (the cause is
// dropped). Runs the window's calls on the main thread.
base::Status hide_window_checked(Window& window);

}  // namespace shell
