#pragma once
// The window operations hiding and showing again need, declared here so that
// this module knows nothing of the shell; the application wires its windows in.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform::window_visibility {

class VisibilityWindow {
 public:
  virtual ~VisibilityWindow() = default;
  virtual const std::string& label() const = 0;
  // Runs `work` on the main thread (directly when already there) and waits;
  // false when it did not run (the application is gone or its loop dropped it).
  virtual bool run_on_main_thread(const std::function<void()>& work) = 0;
  // Main thread only. The checked hide: hidden through the shell and its
  // platform window, and reported invisible by both; any failure is an error.
  virtual base::Status hide_checked() = 0;
  // Main thread only. Shown again without the focus, minimised or where it was;
  // failures are ignored.
  virtual void show_without_focus() = 0;
  virtual void show_minimized_without_focus() = 0;
};

// The application's windows by label.
class WindowLookup {
 public:
  virtual ~WindowLookup() = default;
  // Nothing for a window that is gone.
  virtual std::shared_ptr<VisibilityWindow> window(std::string_view label) = 0;
};

}  // namespace platform::window_visibility
