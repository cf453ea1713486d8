/*
 * Applies a corner radius to the main window and clears its native clipping region again on later
 * refreshes. Setting a radius clears the region, attaches the shadow, and stores the radius only
 * after both succeeded. A refresh clears at once and schedules a second clear, which goes ahead
 * only if the shared generation is still the one it was given. The radius and the poisoned flag
 * sit behind one mutex in a block that delayed tasks hold weakly; the generation is atomic and
 * read without the lock.
 */
#include "platform/window_shadow/corner_radius.h"

#include <algorithm>
#include <string>

#include "base/runtime.h"
#include "platform/window_shadow/window_shadow.h"

namespace platform::window_shadow {
namespace {

using Shared = WindowCornerRadiusState::Shared;

// Returns a copy, so the lock is released before the callers touch a window.
std::optional<std::uint32_t> remembered_radius(const Shared& shared) {
  std::lock_guard lock(shared.mutex);
  if (shared.poisoned) return std::nullopt;
  return shared.radius;
}

void clear_native_region_if_rounded(const Shared& shared, ShadowOwner& window) {
  auto radius = remembered_radius(shared);
  if (!radius || *radius == 0) return;
  base::ignore_result(clear_window_region(window), "best-effort window chrome; the window may be gone");
}

base::Status apply_corner_radius_on_main_thread(CornerWindow& window, std::uint32_t radius,
                                                std::optional<bool> shadow) {
  if (auto cleared = clear_window_region(window); !cleared) return cleared;
  auto native = window.owner();
  if (!native) return base::fail(native.error());
  return attach_window_shadow(**native, radius, shadow);
}

}  // namespace

WindowCornerRadiusState::WindowCornerRadiusState()
    : WindowCornerRadiusState([](std::chrono::milliseconds delay, std::function<void()> task) {
        base::Runtime::global().schedule_after(delay, std::move(task));
      }) {}

WindowCornerRadiusState::WindowCornerRadiusState(DelayedTaskScheduler scheduler)
    : shared_(std::make_shared<Shared>()), scheduler_(std::move(scheduler)) {}

std::optional<std::uint32_t> WindowCornerRadiusState::radius() const { return remembered_radius(*shared_); }

std::uint64_t WindowCornerRadiusState::generation() const { return shared_->generation.load(); }

// `work` runs with the mutex held and must not call radius() or with_radius() on the same state,
// because std::mutex is not recursive.
bool WindowCornerRadiusState::with_radius(const std::function<void(std::uint32_t&)>& work) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->poisoned) return false;
  try {
    work(shared_->radius);
  } catch (...) {
    // Set while the lock is still held, so no other thread can read a radius that `work` left half
    // changed.
    shared_->poisoned = true;
    throw;
  }
  return true;
}

base::Status set_window_corner_radius(CornerWindow& window, std::uint32_t radius, std::optional<bool> shadow,
                                      WindowCornerRadiusState& state) {
  if (window.label() != kMainWindowLabel) return base::ok();
  const std::uint32_t capped = std::min(radius, kMaxShadowRadius);
  base::Status applied = base::ok();
  // The lambda writes to locals of this call, which relies on run_on_main_thread waiting for it.
  const MainThreadRun ran = window.run_on_main_thread(
      [&window, &applied, capped, shadow] { applied = apply_corner_radius_on_main_thread(window, capped, shadow); });
  if (ran == MainThreadRun::NoApplication) return base::fail("the application is gone");
  if (ran == MainThreadRun::Dropped) return base::fail(std::string(kSurfaceUpdateCancelled));
  if (!applied) return base::fail(applied.error());
  // On failure here the window already has its new shadow; only the radius is not remembered.
  if (!state.with_radius([capped](std::uint32_t& r) { r = capped; })) {
    return base::fail(std::string(kCornerStateUnavailable));
  }
  return base::ok();
}

base::Status clear_window_region(ShadowOwner& window) {
  if (auto cleared = window.clear_clip_region(); !cleared) {
    return base::fail(std::string(kClearRegionFailed) + cleared.error());
  }
  return base::ok();
}

base::Status clear_window_region(const CornerWindow& window) {
  auto native = window.owner();
  if (!native) return base::fail(native.error());
  return clear_window_region(**native);
}

void clear_region_if_rounded(const WindowCornerRadiusState& state, const CornerWindow& window) {
  auto radius = state.radius();
  if (!radius || *radius == 0) return;
  base::ignore_result(clear_window_region(window), "best-effort window chrome; the window may be gone");
}

void refresh_main_window_corner_radius(WindowCornerRadiusState& state, CornerWindow& main) {
  clear_region_if_rounded(state, main);
  // fetch_add returns the old value, so adding 1 gives this call's own number. Refreshes at 0 and
  // 100 ms get 1 and 2; the first task wakes at 180 ms, sees 2 and stops, and the second clears at
  // 280 ms.
  const std::uint64_t generation = state.shared()->generation.fetch_add(1) + 1;
  auto native = main.owner();
  if (!native || !*native || !state.scheduler()) return;
  // A weak reference keeps a pending task from prolonging the state's life. The platform window is
  // captured as a shared pointer and so stays alive until the task is gone.
  std::weak_ptr<Shared> weak = state.shared();
  state.scheduler()(kCornerRefreshDelay, [weak, window = *native, generation] {
    auto shared = weak.lock();
    // A later refresh owns the last clear.
    if (!shared || shared->generation.load() != generation) return;
    clear_native_region_if_rounded(*shared, *window);
  });
}

}  // namespace platform::window_shadow
