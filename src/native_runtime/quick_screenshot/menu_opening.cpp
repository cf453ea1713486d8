/*
 * Opens the history menu, or closes the open one when the request toggles it. menu_lock is held
 * throughout, so two openings cannot mix, while state.mutex is held only around the record and
 * never during a window call. The request is checked and the frame computed before the old menu is
 * closed, so a refused request leaves that menu open. The window is placed but not shown here:
 * show_history_menu_task does that once the page reports ready.
 */
#include "native_runtime/quick_screenshot/menu_opening.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "platform/window_visibility/window_shown.h"
#include "native_runtime/quick_screenshot/errors.h"
#include "native_runtime/quick_screenshot/geometry.h"
#include "native_runtime/quick_screenshot/history_menu.h"
#include "native_runtime/quick_screenshot/windows.h"
#include "payload/json.h"
#include "platform/window_visibility/window_visibility.h"

namespace native_runtime::quick_screenshot {
namespace {

using payload::Json;

// The bounds are tested before the cast because converting a double outside the target type's
// range is undefined, and NaN first because it fails every comparison. 3.9 gives 3, -3.9 gives -3,
// and -5 as unsigned gives 0.
template <class T>
T truncate_to(double value) {
  if (std::isnan(value)) return 0;
  const double whole = std::trunc(value);
  if (whole <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (whole >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(whole);
}

// None for a missing key, a value that is not a number, and one that is not finite.
std::optional<double> finite_number(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// A missing side takes the default, while a given one is kept within bounds, so a width of 0
// becomes 1.
double anchor_side(const Json& anchor, const char* key) {
  return std::clamp(finite_number(anchor, key).value_or(kDefaultAnchorSide), 1.0, kMaxAnchorSide);
}

bool is_entry_kind(std::string_view kind) {
  return kind == "text" || kind == "image" || kind == "files" || kind == "phrase";
}

// Absent or null: no entry; a whole number of at least 1: that entry.
base::Result<std::optional<std::int64_t>> entry_id(const Json& request) {
  auto it = request.find("id");
  if (it == request.end() || it->is_null()) return std::optional<std::int64_t>();
  // Compared as unsigned before it is converted, since a value above the signed maximum would not
  // fit. Zero, negative numbers, fractions and text all end in kInvalidRequest.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() >= 1 &&
      it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return std::optional<std::int64_t>(it->get<std::int64_t>());
  }
  if (it->is_number_integer() && it->get<std::int64_t>() >= 1) return std::optional<std::int64_t>(it->get<std::int64_t>());
  return fail(kInvalidRequest);
}

// The caller must exist and be visible, and a failed visibility query counts as not visible. The
// session is read in a scope of its own so that the mutex is free before the window is asked.
bool usable_for_menu(ScreenshotState& state, ScreenshotHost& host, std::string_view caller) {
  if (!screenshot_history_enabled(state, host) || state.capture_busy) return false;
  {
    std::lock_guard lock(state.mutex);
    if (state.record.session) return false;
  }
  auto window = host.window(caller);
  if (!window) return false;
  auto visible = window->is_visible();
  return visible && *visible;
}

}  // namespace

std::int32_t truncate_signed(double value) { return truncate_to<std::int32_t>(value); }
std::uint32_t truncate_unsigned(double value) { return truncate_to<std::uint32_t>(value); }

base::Status open_history_menu(ScreenshotState& state, ScreenshotHost& host, std::string_view caller,
                               const Json& request) {
  std::lock_guard menu_lock(state.menu_lock);
  std::optional<std::uint64_t> toggled;
  {
    std::lock_guard lock(state.mutex);
    const auto& menu = state.record.menu;
    // Only a menu without an entry is toggled shut; one that belongs to an entry is replaced by
    // the new menu. The token is copied out so that the dismissal runs after the mutex is
    // released.
    if (menu && !menu->entry_id && toggle_from_request(request, false)) toggled = menu->token;
  }
  // Comes before the usability check, so a toggle can close the menu even when a new one could not
  // be opened.
  if (toggled) return dismiss_history_menu(state, host, *toggled, true);

  if (!usable_for_menu(state, host, caller)) return fail(kExpired);
  auto id = entry_id(request);
  if (!id) return base::fail(id.error());
  std::string kind = request_string(request, "kind").value_or("");
  // The kind matters only together with an entry. Without one it is stored unchecked, and the
  // frame gets an empty kind.
  if (*id && !is_entry_kind(kind)) return fail(kInvalidRequest);

  std::optional<Rect> anchor_frame;
  double probe_x = 0, probe_y = 0;
  auto anchor = request.find("anchor");
  if (anchor != request.end() && anchor->is_object()) {
    auto x = finite_number(*anchor, "x");
    auto y = finite_number(*anchor, "y");
    if (!x || !y) return fail(kInvalidRequest);
    const double width = anchor_side(*anchor, "width");
    const double height = anchor_side(*anchor, "height");
    auto window = host.window(caller);
    if (!window) return fail(kWindowFailed);
    auto position = window->inner_position();
    auto size = window->inner_size();
    auto scale = window->scale_factor();
    if (!position || !size || !scale) return fail(kWindowFailed);
    const auto [px, py] = *position;
    const auto [iw, ih] = *size;
    const double s = *scale;
    // The anchor comes in logical units with y at its bottom edge. With px 100, py 200, scale 1.5,
    // x 20, y 40, width 28 and height 30, the frame is x 130, y 215, 42 wide and 45 high.
    anchor_frame = Rect{truncate_signed(px + truncate_signed(*x * s)), truncate_signed(py + truncate_signed(s * (*y - height))),
                        truncate_unsigned(s * width), truncate_unsigned(s * height)};
    // Kept within the caller's client area: at 450 in an area 400 wide, the menu opens at 400 from
    // its left edge.
    probe_x = std::min(std::max(*x * s, 0.0), iw) + px;
    probe_y = std::min(std::max(*y * s, 0.0), ih) + py;
  } else {
    // Any anchor that is not an object, null included, falls back to the mouse pointer.
    auto cursor = host.cursor_position();
    if (!cursor) return fail(kWindowFailed);
    std::tie(probe_x, probe_y) = *cursor;
  }

  auto monitors = host.monitors();
  if (!monitors) return base::fail(monitors.error());
  auto area = monitor_work_area_at_point(*monitors, probe_x, probe_y);
  if (!area) return base::fail(area.error());
  // A scale that is zero, negative or not finite counts as 1.
  const double scale = std::isfinite(area->scale) && area->scale > 0 ? area->scale : 1.0;
  const Rect frame = history_menu_frame(area->work_area, scale, truncate_signed(probe_x), truncate_signed(probe_y),
                                        *id ? std::string_view(kind) : std::string_view());

  close_history_menu(state, host, false);
  auto window = ensure_history_menu_window(host);
  if (!window) return base::fail(window.error());
  auto hide = (*window)->visibility();
  // Waited for, so that the new record is stored and the window moved only once the old menu is
  // off the screen.
  if (!hide || !platform::window_visibility::hide_screenshot_window_and_wait(*hide)) return fail(kWindowFailed);

  const std::uint64_t token = state.next_number();
  // Asked before the mutex is taken, to keep the host call outside it.
  const bool recording = host.clipboard_recording();
  {
    std::lock_guard lock(state.mutex);
    HistoryMenuState menu;
    menu.entry_id = *id;
    menu.kind = kind;
    menu.token = token;
    menu.anchor = anchor_frame;
    menu.expanded = state.record.history_expanded;
    menu.recording = recording;
    state.record.menu = std::move(menu);
  }
  if (auto placed = (*window)->set_bounds(frame); !placed) {
    // Dismissing by token removes this record only, so a failed placement leaves no menu open.
    base::ignore_result(dismiss_history_menu(state, host, token, false),
                        "best-effort window chrome; the window may be gone");
    return placed;
  }
  // Sent after the record is stored, so a page that answers with "menu-boot" finds this menu.
  base::ignore_result(host.emit(kHistoryMenuLabel, kMenuOpened, std::to_string(token)),
                      "a notice only; a closed window needs none");
  start_menu_readiness_watch(host, token);
  return base::ok();
}

}  // namespace native_runtime::quick_screenshot
