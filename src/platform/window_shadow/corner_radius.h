#pragma once
// The main window's rounded corners: the front end sets the radius and the
// shadow choice; the native side clears the window's clipping shape, gives it
// the shadow with that radius and remembers the radius. While a radius other
// than 0 is remembered, every resize or scale change of the main window
// clears the clipping shape again, at once and 180 ms after the last change.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/window_shadow/chrome_window.h"

namespace platform::window_shadow {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::chrono::milliseconds kCornerRefreshDelay{180};
inline constexpr std::string_view kSurfaceUpdateCancelled = "Window surface update was cancelled";
inline constexpr std::string_view kCornerStateUnavailable = "Window corner radius state is unavailable";
inline constexpr std::string_view kClearRegionFailed = "Unable to clear the native window clipping region: ";

// Runs a task once a delay has passed, on another thread.
using DelayedTaskScheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

// The remembered radius (0 to 32, behind a lock) and the refresh generation.
// A lock whose holder failed inside leaves the state unusable for good.
class WindowCornerRadiusState {
 public:
  // Delayed tasks go to the process's async runtime.
  WindowCornerRadiusState();
  explicit WindowCornerRadiusState(DelayedTaskScheduler scheduler);

  // None when the state is unusable.
  std::optional<std::uint32_t> radius() const;
  std::uint64_t generation() const;

  // Runs `work` on the radius under the lock; false when the state is
  // unusable. A `work` that throws makes it so, and the throw goes on.
  bool with_radius(const std::function<void(std::uint32_t&)>& work);

  // Shared with the delayed clears, which may outlive the state's owner.
  struct Shared {
    mutable std::mutex mutex;
    std::uint32_t radius = 0;
    bool poisoned = false;
    std::atomic<std::uint64_t> generation{0};
  };
  const std::shared_ptr<Shared>& shared() const { return shared_; }
  const DelayedTaskScheduler& scheduler() const { return scheduler_; }

 private:
  std::shared_ptr<Shared> shared_;
  DelayedTaskScheduler scheduler_;
};

// The command's body. Windows other than "main" get success and nothing
// changes; otherwise the radius (capped at 32) and the shadow are applied on
// the main thread, and the radius is remembered only when that succeeded.
base::Status set_window_corner_radius(CornerWindow& window, std::uint32_t radius, std::optional<bool> shadow,
                                      WindowCornerRadiusState& state);

// "Unable to clear the native window clipping region: <system description>",
// or the shell's text when the window has no platform window.
base::Status clear_window_region(const CornerWindow& window);
base::Status clear_window_region(ShadowOwner& window);

// Clears the clipping shape when the remembered radius is not 0; every error
// is dropped.
void clear_region_if_rounded(const WindowCornerRadiusState& state, const CornerWindow& window);

// A resize or scale change of "main": clears at once, and once more after
// 180 ms unless a later refresh came in between.
void refresh_main_window_corner_radius(WindowCornerRadiusState& state, CornerWindow& main);

}  // namespace platform::window_shadow
