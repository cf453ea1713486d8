/*
 * Animates the bar's outline from one rectangle to another, and hides the results card some time
 * after a collapse. start_bar_morph sets the first outline; schedule_frame then re-arms itself,
 * deriving a rectangle from the elapsed time and passing it to morph_frame in a window task. The
 * last frame presents the windows and tells the bar that it has settled. Frames and hides carry
 * the generation they were started for and compare it under inner_mutex, so that a newer one ends
 * them.
 */
#include "native_runtime/file_search/windows/bar_morph.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "base/runtime.h"
#include "os/env.h"
#include "native_runtime/file_search/windows/bar_easing.h"
#include "native_runtime/file_search/windows/search_present.h"
#include "native_runtime/file_search/windows/search_region.h"
#include "native_runtime/file_search/windows/search_window_events.h"
#include "native_runtime/file_search/windows/search_windows.h"
#include "native_runtime/file_search/service_state.h"
#include "native_runtime/file_search/windows/window_task.h"
#include "payload/json.h"

namespace native_runtime::file_search {
namespace {

constexpr const char* kWindowError = "file-search:window";
constexpr auto kFrame = std::chrono::milliseconds(16);
constexpr double kMorphSeconds = 0.32;
constexpr auto kResultsHideDelay = std::chrono::milliseconds(140);
constexpr std::uint32_t kMorphShadowRadius = 28;

std::int32_t rounded_i32(double v) {
  if (std::isnan(v)) return 0;
  // Clamped before the cast, because converting a double outside the target's range is undefined
  // behaviour.
  return static_cast<std::int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

std::uint32_t rounded_size(double v) {
  if (std::isnan(v)) return 1;
  // Never below 1, so a width of 0.4 still gives one pixel and the frame does not become empty.
  return static_cast<std::uint32_t>(std::clamp(std::round(v), 1.0, 4294967295.0));
}

double lerp(double a, double b, double g) { return a + (b - a) * g; }

enum class FrameAnswer { Go, Stop };

// Shared by the successive timer callbacks. The state is held by a plain pointer and so must
// outlive any frame still pending. Progress is measured from start_millis, so a late frame jumps
// ahead and does not lengthen the morph.
struct Morph {
  FileSearchState* state = nullptr;
  std::uint64_t generation = 0;
  Rect from;
  Rect to;
  Rect origin;
  bool reduced = false;
  std::uint64_t start_millis = 0;  // on the host's clock
};

base::Result<FrameAnswer> morph_frame(FileSearchState& state, std::uint64_t generation, const Rect& rect,
                                      const Rect& origin, bool done) {
  {
    std::lock_guard lock(state.inner_mutex);
    // Stops when a newer generation has taken over, the windows are no longer shown, or this
    // generation has already settled. The lock ends before any window call below.
    if (state.generation.load() != generation || !search_windows_shown(state, state.inner) ||
        state.settled_generation.load() == generation) {
      return FrameAnswer::Stop;
    }
  }
  if (done) {
    // The end goes through the full presentation, not one more outline, and the settled event is
    // sent only if that succeeded.
    if (auto placed = present_search_windows(state, generation, false); !placed) return std::unexpected(placed.error());
    if (FileSearchHost* host = state.host()) host->emit_to(kBarLabel, kSettledEvent, std::to_string(generation));
    return FrameAnswer::Stop;
  }
  SearchWindowHost* host = search_windows_of(state);
  if (!host) return base::fail(kWindowError);
  if (auto set = set_bar_region(*host, rect, origin); !set) return std::unexpected(set.error());
  return FrameAnswer::Go;
}

void schedule_frame(std::shared_ptr<Morph> morph) {
  FileSearchHost* host = morph->state->host();
  if (!host) return;
  host->runtime().schedule_after(kFrame, [morph] {
    // Fetched again because the host may have gone between scheduling and firing.
    FileSearchHost* now_host = morph->state->host();
    if (!now_host) return;
    const double t = static_cast<double>(now_host->env().monotonic_millis() - morph->start_millis) / 1000.0;
    const bool done = t >= kMorphSeconds || morph->reduced;
    // The last frame uses exactly 1.0, since the curve is solved only approximately. At 160 ms the
    // curve gets 0.16 / 0.32 = 0.5.
    const double g = done ? 1.0 : bar_morph_progress(t / kMorphSeconds);
    const Rect rect = morph_frame_rect(morph->from, morph->to, g);
    FileSearchState& state = *morph->state;
    auto answer = run_window_task<FrameAnswer>(state, [&state, morph, rect, done] {
      return morph_frame(state, morph->generation, rect, morph->origin, done);
    });
    // An error also ends the morph. The next frame is scheduled only once this task has answered,
    // so frames of one morph never overlap.
    if (!answer || *answer == FrameAnswer::Stop || done) return;
    schedule_frame(morph);
  });
}

}  // namespace

bool reduced_motion(FileSearchState& state) {
  // Takes inner_mutex itself, so callers must not be holding it.
  std::lock_guard lock(state.inner_mutex);
  const payload::Json& context = state.inner.context;
  if (!context.is_object()) return false;
  auto it = context.find("reducedMotion");
  return it != context.end() && it->is_boolean() && it->get<bool>();
}

Rect bar_visible_rect(SearchWindowHost& host, const Rect& fallback) {
  if (!host.native_handle(kBarLabel)) return fallback;
  auto frame = host.frame(kBarLabel);
  if (!frame) return fallback;
  auto box = host.outline_extents(kBarLabel);
  if (!box) return fallback;
  return bar_rect_from_extents(frame->x, frame->y, *box);
}

base::Status set_bar_region(SearchWindowHost& host, const Rect& rect, const Rect& origin) {
  if (!host.native_handle(kBarLabel)) return base::fail(kWindowError);
  const auto outline = region_scan_lines(bar_region(rect, origin));
  // An empty outline counts as a failure and is not handed to the window.
  if (outline.empty() || !host.set_outline(kBarLabel, outline)) return base::fail(kWindowError);
  return base::ok();
}

Rect morph_frame_rect(const Rect& from, const Rect& to, double g) {
  // From a width of 148 to 500, progress 0.5 gives 324.
  return Rect{rounded_i32(lerp(from.x, to.x, g)), rounded_i32(lerp(from.y, to.y, g)),
              rounded_size(lerp(from.width, to.width, g)), rounded_size(lerp(from.height, to.height, g))};
}

base::Status start_bar_morph(FileSearchState& state, std::uint64_t generation, const Rect& from, const Rect& to,
                             const Rect& origin) {
  // Clears the mark of an earlier settling; without this, morph_frame would stop at once for a
  // generation that had already settled.
  state.settled_generation = 0;
  SearchWindowHost* host = search_windows_of(state);
  if (!host || !host->exists(kBarLabel)) return base::fail(kWindowError);
  if (!host->attach_shadow(kBarLabel, kMorphShadowRadius, false)) return base::fail(kWindowError);
  const bool reduced = reduced_motion(state);
  // Set right away, because the first timed frame comes only 16 ms later. With reduced motion this
  // is already the target, and the first frame then finishes the morph.
  if (auto set = set_bar_region(*host, reduced ? to : from, origin); !set) return set;
  FileSearchHost* clock_host = state.host();
  if (!clock_host) return base::fail(kWindowError);
  auto morph = std::make_shared<Morph>(
      Morph{&state, generation, from, to, origin, reduced, clock_host->env().monotonic_millis()});
  schedule_frame(std::move(morph));
  return base::ok();
}

void schedule_results_hide(FileSearchState& state, std::uint64_t generation) {
  FileSearchHost* host = state.host();
  if (!host) return;
  const bool reduced = reduced_motion(state);
  // Even a zero delay goes through the scheduler, so the card is not hidden inside the caller's
  // own window work.
  host->runtime().schedule_after(reduced ? std::chrono::milliseconds(0) : kResultsHideDelay, [&state, generation] {
    base::ignore_result(run_window_task<void>(state,
                                              [&state, generation]() -> base::Status {
                                                {
                                                  std::lock_guard lock(state.inner_mutex);
                                                  // Being overtaken is a normal outcome, not an error:
                                                  // the card stays as the newer layout wants it.
                                                  if (state.generation.load() != generation || state.inner.expanded)
                                                    return base::ok();
                                                }
                                                SearchWindowHost* windows = search_windows_of(state);
                                                if (!windows) return base::fail(kWindowError);
                                                return hide_search_window(*windows, kResultsLabel);
                                              }),
                        "a delayed tidy-up; nobody waits for it");
  });
}

}  // namespace native_runtime::file_search
