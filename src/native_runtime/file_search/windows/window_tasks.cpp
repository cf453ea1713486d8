/*
 * Runs the slow reactions of the search windows: collapsing after a focus loss, following and
 * snapping a dragged bar, and laying out again when the monitor changes. The tasks sleep and poll
 * on their own thread and pass window calls on through run_window_task or the window actions.
 * After sleeping they compare the generation they were given with the current one and stop when it
 * is stale. The display watch is a timer that re-arms itself, and it stands back while
 * drag_settles is above zero.
 */
#include "native_runtime/file_search/windows/window_tasks.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/runtime.h"
#include "native_runtime/file_search/windows/bar_morph.h"
#include "native_runtime/file_search/windows/layout_compute.h"
#include "native_runtime/file_search/windows/layout_resolve.h"
#include "native_runtime/file_search/windows/search_present.h"
#include "native_runtime/file_search/windows/search_window_events.h"
#include "native_runtime/file_search/windows/search_windows.h"
#include "native_runtime/file_search/service_state.h"
#include "native_runtime/file_search/settings.h"
#include "native_runtime/file_search/windows/window_actions.h"
#include "native_runtime/file_search/windows/window_operations.h"
#include "native_runtime/file_search/windows/window_task.h"

namespace native_runtime::file_search {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFocusSettle{100};
constexpr milliseconds kButtonPoll{40};
constexpr milliseconds kDisplayPoll{2000};
constexpr milliseconds kSnapFrame{16};
// Thirteen frames have twelve pauses of 16 ms between them, so a snap sleeps 192 ms besides the
// window work.
constexpr int kSnapFrames = 13;

// Takes inner_mutex itself; code already holding it asks search_windows_shown directly.
bool windows_shown(FileSearchState& state) {
  std::lock_guard lock(state.inner_mutex);
  return search_windows_shown(state, state.inner);
}

// A missing host counts as a released button, so the polling loops end instead of waiting on it.
bool button_down(FileSearchState& state) {
  FileSearchHost* host = state.host();
  return host && host->primary_button_down();
}

// Clamps before the cast, because converting an out-of-range double is undefined: 3e9 becomes
// 2147483647. NaN would pass through the clamp, so it is turned into 0 first.
std::int32_t rounded_i32(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

// Subtracts in double, so far-apart coordinates cannot overflow. At p = 1 the result is exactly
// `to`.
std::int32_t ease(std::int32_t from, std::int32_t to, double p) {
  return rounded_i32(from + (static_cast<double>(to) - from) * p);
}

struct DisplayFacts {
  Rect work_area;
  double scale = 0;
  std::string name;
  bool operator==(const DisplayFacts&) const = default;
};

// The watch holds the state weakly: it ends when the state goes, and the
// state cancels its pending check at shutdown.
struct DisplayWatch {
  std::weak_ptr<FileSearchState> state;
  // Empty until a check first finds a monitor; those facts become the baseline and cause no
  // layout.
  std::optional<DisplayFacts> seen;
};

void check_display(FileSearchState& state, DisplayWatch& watch) {
  std::optional<Rect> bar;
  bool expanded = false;
  {
    std::lock_guard lock(state.inner_mutex);
    // Leaves `seen` alone while hidden, so a change made meanwhile is noticed by a check after the
    // windows are shown again.
    if (!search_windows_shown(state, state.inner)) return;
    bar = state.inner.bar_rect;
    expanded = state.inner.expanded;
  }
  // A bar being dragged or settling onto another monitor is no change of the
  // display; acting on it would cancel the settle and lose the new place.
  if (button_down(state) || state.drag_settles.load() > 0) return;
  SearchDisplay* display = search_display_of(state);
  if (!display) return;
  auto monitor = pick_search_monitor(*display, bar);
  if (!monitor) return;
  DisplayFacts facts{monitor->work_area, monitor->scale, monitor->name};
  if (!watch.seen) {
    watch.seen = std::move(facts);
    return;
  }
  if (*watch.seen == facts) return;
  base::ignore_result(apply_search_layout(state, std::nullopt, expanded, false),
                      "a layout pass that finds nothing to lay out has nothing to report");
  // Updated whatever the layout pass answered, so a failing pass is not repeated every two seconds
  // for the same facts.
  watch.seen = std::move(facts);
}

// Arms a single check, which arms the next when it is done, so a slow check delays its successor
// and never overlaps it.
void schedule_display_check(const std::shared_ptr<DisplayWatch>& watch) {
  auto state = watch->state.lock();
  if (!state) return;
  FileSearchHost* host = state->host();
  if (!host) return;
  std::lock_guard lock(state->display_watch_mutex);
  // Set before the shutdown cancels the pending check, so none follows it.
  if (state->stopping.load()) return;
  state->display_watch_timer = host->runtime().schedule_after(kDisplayPoll, [watch] {
    {
      auto held = watch->state.lock();
      if (!held || held->stopping.load()) return;
      check_display(*held, *watch);
    }
    schedule_display_check(watch);
  });
}

void save_anchor(FileSearchState& state) {
  FileSearchHost* host = state.host();
  SearchDisplay* display = search_display_of(state);
  if (!host || !display) return;
  // Held over the save, so that no other change of the settings slips between.
  std::lock_guard lock(state.inner_mutex);
  if (!state.inner.bar_rect) return;
  auto monitor = pick_search_monitor(*display, state.inner.bar_rect);
  if (!monitor) return;
  FileSearchSettings settings = state.inner.settings;
  settings.anchor = saved_anchor_fractions(*state.inner.bar_rect, *monitor);
  // Only the position is lost when the save fails.
  base::ignore_result(save_file_search_settings(host->env(), host->app_data_dir(), settings),
                      "only the position is lost when the save fails");
  // The running settings take the new anchor even if writing it failed, so it holds for this
  // session.
  state.inner.settings.anchor = settings.anchor;
}

}  // namespace

void collapse_after_focus_loss(FileSearchState& state, std::uint64_t generation) {
  // Focus passing from one search window to another also looks like a loss at first; the pause
  // lets it arrive.
  std::this_thread::sleep_for(kFocusSettle);
  while (true) {
    {
      std::lock_guard lock(state.inner_mutex);
      // Tested again on every poll, since the windows may be hidden or laid out anew while the
      // button is held.
      if (state.generation.load() != generation || !search_windows_shown(state, state.inner)) return;
      if (!state.inner.expanded && !state.inner.menu_token) return;
    }
    if (!button_down(state)) break;
    std::this_thread::sleep_for(kButtonPoll);
  }
  // A missing host or foreground query answers false, and a failed hand-off gives no answer; both
  // count as focus not having come back, so the windows collapse.
  auto back = run_window_task<bool>(state, [&state]() -> base::Result<bool> {
    FileSearchHost* host = state.host();
    SearchWindowHost* windows = search_windows_of(state);
    ForegroundQuery* foreground = host ? host->foreground() : nullptr;
    if (!windows || !foreground) return false;
    return foreground_is_search_window(*windows, *foreground);
  });
  if (back && *back) return;
  base::ignore_result(close_search_menu(state, std::nullopt), "closing a menu that may already be closed");
  base::ignore_result(apply_search_layout(state, std::nullopt, false, false),
                      "a layout pass that finds nothing to lay out has nothing to report");
}

void spawn_display_watch(FileSearchState& state) {
  auto watch = std::make_shared<DisplayWatch>();
  // For a state without a shared owner this stays empty, and the first scheduling returns without
  // setting a timer.
  watch->state = state.weak_from_this();
  schedule_display_check(watch);
}

base::Status settle_search_drag(FileSearchState& state, std::uint64_t drag_generation) {
  state.drag_settles.fetch_add(1);
  // Lowers the count on every way out, including cancellation; a count left raised would silence
  // check_display for good. It is a count because a new drag's settle can start before the old one
  // has noticed that it is stale.
  struct Settling {
    FileSearchState& state;
    ~Settling() { state.drag_settles.fetch_sub(1); }
  } settling{state};
  // The window manager tells the bar its place only when a move ends, so the
  // layout follows the bar at every poll while the button is held.
  const auto follow = [&state] {
    base::ignore_result(run_window_task<void>(state, [&state] { return follow_drag_operation(state); }),
                        "following the drag is best effort; the drag goes on without it");
  };
  follow();
  while (true) {
    std::this_thread::sleep_for(kButtonPoll);
    if (state.drag_generation.load() != drag_generation || !windows_shown(state)) return base::ok();
    if (!button_down(state)) break;
    follow();
  }
  // Catches movement since the last poll, so the snap starts from where the bar was let go.
  follow();
  bool expanded = false;
  {
    std::lock_guard lock(state.inner_mutex);
    expanded = state.inner.expanded;
  }
  // A layout applied from here on changes the generation and cancels the snap, whose target would
  // be outdated.
  const std::uint64_t generation = state.generation.load();
  SearchDisplay* display = search_display_of(state);
  if (!display) return base::fail("file-search:window");
  auto target = resolve_search_layout(state, *display, expanded);
  if (!target) return std::unexpected(target.error());
  SearchLayout start;
  {
    std::lock_guard lock(state.inner_mutex);
    if (!state.inner.layout) return base::fail("file-search:window");
    start = *state.inner.layout;
  }
  const int frames = reduced_motion(state) ? 1 : kSnapFrames;
  for (int i = 1; i <= frames; ++i) {
    // Asked before every frame, so a new press takes the bar back at once instead of fighting the
    // animation.
    if (state.drag_generation.load() != drag_generation || state.generation.load() != generation ||
        !windows_shown(state) || button_down(state)) {
      return base::fail("file-search:cancelled");
    }
    // Eases out along a cubic: fast at first, slow at the end. Frame 1 of 13 has rest 12/13 and p
    // about 0.21, so a bar going from x 100 to 200 is drawn at 121; frame 7 reaches 190 and frame
    // 13 exactly 200. With reduced motion the single frame has p = 1 and jumps to the target.
    const double rest = 1.0 - static_cast<double>(i) / frames;
    const double p = 1.0 - rest * rest * rest;
    const std::int32_t bar_x = ease(start.bar.x, target->bar.x, p);
    const std::int32_t bar_y = ease(start.bar.y, target->bar.y, p);
    const std::int32_t card_x = ease(start.card.x, target->card.x, p);
    const std::int32_t card_y = ease(start.card.y, target->card.y, p);
    auto moved = run_window_task<void>(state, [&state, generation, bar_x, bar_y, card_x, card_y] {
      return drag_frame_operation(state, generation, bar_x, bar_y, card_x, card_y);
    });
    if (!moved) return moved;
    if (i < frames) std::this_thread::sleep_for(kSnapFrame);
  }
  // The anchor is saved only after this final pass succeeds, so an interrupted snap leaves the
  // saved position as it was.
  if (auto applied = apply_search_layout(state, std::nullopt, expanded, false); !applied) return applied;
  save_anchor(state);
  return base::ok();
}

void spawn_focus_loss_check(FileSearchState& state, std::uint64_t generation) {
  // The task must use `held`; capturing the `state` reference would not keep the object alive.
  spawn_holding(state, [generation](FileSearchState& held) { collapse_after_focus_loss(held, generation); });
}

void spawn_drag_settle(FileSearchState& state, std::uint64_t drag_generation) {
  spawn_holding(state, [drag_generation](FileSearchState& held) {
    base::ignore_result(settle_search_drag(held, drag_generation),
                        "settling after the drag is best effort; nobody waits for it");
  });
}

}  // namespace native_runtime::file_search
