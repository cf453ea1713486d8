/*
 * Runs the life of the history menu, whose truth is state.record.menu; the window merely follows
 * it. Closing clears the record first and queues the hide, which checks the record again before
 * touching the window. The token lets delayed work and page requests act only on the menu they
 * were meant for. state.mutex guards the record and is released before window calls, so code that
 * resumes after such a call must look at the record again.
 */
#include "native_runtime/quick_screenshot/history_menu.h"

#include <algorithm>
#include <mutex>

#include "platform/window_visibility/window_shown.h"
#include "native_runtime/quick_screenshot/errors.h"
#include "native_runtime/quick_screenshot/geometry.h"
#include "native_runtime/quick_screenshot/windows.h"
#include "payload/json.h"
#include "platform/window_visibility/window_visibility.h"

namespace native_runtime::quick_screenshot {
namespace {

using payload::Json;
namespace visibility = ::platform::window_visibility;

// May return 0, unlike the helper of the same name in geometry.cpp; history_menu_frame relies on
// clamp_rect_into_area to raise it to 1.
std::uint32_t scaled_side(std::uint32_t logical, double scale, std::uint32_t limit) {
  const std::int64_t side = round_half_away(logical * scale);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(side, 0, limit));
}

// Deferred even at zero delay, so the caller does not wait here for the window manager to finish
// the hide.
void queue_hide(ScreenshotHost& host, bool refocus) {
  host.run_later(std::chrono::milliseconds(0),
                 [refocus](ScreenshotState& state, ScreenshotHost& host) { hide_history_menu(state, host, refocus); });
}

void hide_menu_window(ScreenshotHost& host) {
  auto window = host.window(kHistoryMenuLabel);
  if (!window) return;
  if (auto hide = window->visibility())
    base::ignore_result(visibility::hide_screenshot_window_and_wait(*hide),
                        "best-effort window chrome; the window may be gone");
}

}  // namespace

std::uint32_t history_menu_height(std::string_view kind) {
  if (kind == "text") return 252;
  if (kind == "image" || kind == "files" || kind == "phrase") return 214;
  return kMenuCreatedHeight;
}

// The two sets of choices do not overlap: a menu without an entry offers general ones, a menu with
// an entry offers those fitting its kind. An image entry, for instance, allows note but neither
// phrase choice.
bool history_menu_offers(const HistoryMenuState& menu, std::string_view choice) {
  if (!menu.entry_id) {
    static constexpr std::string_view kGeneral[] = {"main", "open", "hide", "close", "toggle", "monitor"};
    return std::find(std::begin(kGeneral), std::end(kGeneral), choice) != std::end(kGeneral);
  }
  if (choice == "copy" || choice == "view" || choice == "delete") return true;
  if (choice == "note") return menu.kind != "phrase";
  if (choice == "phrase-add") return menu.kind == "text";
  if (choice == "phrase-edit") return menu.kind == "phrase";
  return false;
}

// One lock covers both values, so the context and the menu come from the same moment. With no menu
// open, "menu" stays null.
Json history_menu_boot_json(ScreenshotState& state) {
  std::lock_guard lock(state.mutex);
  Json reply = Json::object();
  reply["context"] = state.record.context;
  reply["menu"] = nullptr;
  if (const auto& menu = state.record.menu) {
    Json record = Json::object();
    record["entryId"] = menu->entry_id ? Json(*menu->entry_id) : Json(nullptr);
    record["expanded"] = menu->expanded;
    record["kind"] = menu->kind;
    record["ready"] = menu->ready;
    record["recording"] = menu->recording;
    record["token"] = menu->token;
    reply["menu"] = std::move(record);
  }
  return reply;
}

// The point is a wish: at scale 1 in a work area from 0 to 1040, a text menu 252 high asked for at
// y = 900 lands at 788.
Rect history_menu_frame(const Rect& work_area, double scale, std::int32_t x, std::int32_t y, std::string_view kind) {
  const Rect frame{x, y, scaled_side(kMenuWidth, scale, work_area.width),
                   scaled_side(history_menu_height(kind), scale, work_area.height)};
  return clamp_rect_into_area(work_area, frame);
}

base::Result<std::shared_ptr<ScreenshotWindow>> ensure_history_menu_window(ScreenshotHost& host) {
  if (auto window = host.window(kHistoryMenuLabel)) return window;
  auto spec = screenshot_window_spec(std::string(kHistoryMenuLabel), "history-menu");
  spec.decorations = false;
  spec.skip_taskbar = true;
  spec.shadow = false;
  // As for the bubble: a fixed-size GTK window keeps its webview's natural size.
  spec.resizable = true;
  spec.transparent = true;
  spec.always_on_top = true;
  // Focus is given later, when show_history_menu_task shows the window.
  spec.focus = false;
  spec.inner_size = LogicalSize{double(kMenuWidth), double(kMenuCreatedHeight)};
  auto built = build_screenshot_window(host, spec);
  if (!built) return fail(kWindowFailed);
  return *built;
}

// Closes whichever menu is open, without a token, and queues a hide even if there was none.
void close_history_menu(ScreenshotState& state, ScreenshotHost& host, bool refocus) {
  {
    std::lock_guard lock(state.mutex);
    state.record.menu.reset();
  }
  queue_hide(host, refocus);
}

void hide_history_menu(ScreenshotState& state, ScreenshotHost& host, bool refocus) {
  {
    std::lock_guard lock(state.mutex);
    // A new menu may have opened since this hide was queued; the window now belongs to it and must
    // stay.
    if (state.record.menu) return;
  }
  hide_menu_window(host);
  if (!refocus || !screenshot_history_enabled(state, host)) return;
  auto history = host.window(kHistoryLabel);
  if (!history) return;
  if (auto visible = history->is_visible(); visible && *visible)
    base::ignore_result(history->set_focus(), "best-effort window chrome; the window may be gone");
}

// A token from an earlier menu gets kExpired and leaves the newer menu alone.
base::Status dismiss_history_menu(ScreenshotState& state, ScreenshotHost& host, std::uint64_t token, bool refocus) {
  {
    std::lock_guard lock(state.mutex);
    if (!state.record.menu || state.record.menu->token != token) return fail(kExpired);
    state.record.menu.reset();
  }
  queue_hide(host, refocus);
  return base::ok();
}

// Checking and taking the menu under one lock lets a menu yield at most one action; a repeat finds
// it gone and gets kExpired. A refused choice leaves the menu open. The event is sent after
// closing, so a failed emit does not bring the menu back.
base::Status select_history_menu_action(ScreenshotState& state, ScreenshotHost& host, std::uint64_t token,
                                        std::string_view choice) {
  HistoryMenuState menu;
  {
    std::lock_guard lock(state.mutex);
    auto& open = state.record.menu;
    if (!open) return fail(kExpired);
    if (!open->ready || open->token != token || !history_menu_offers(*open, choice)) return fail(kForbidden);
    menu = std::move(*open);
    open.reset();
  }
  // After these four choices focus is not handed back to the history window.
  const bool leaves = choice == "close" || choice == "main" || choice == "open" || choice == "hide";
  queue_hide(host, !leaves);
  Json payload = Json::object();
  payload["action"] = choice;
  payload["id"] = menu.entry_id ? Json(*menu.entry_id) : Json(nullptr);
  payload["kind"] = menu.kind;
  if (!host.emit(kHistoryLabel, kHistoryAction, payload.dump())) return fail(kWindowFailed);
  return base::ok();
}

// Closes a menu still not ready when kMenuReadyWatch runs out. A replaced, closed or ready menu is
// left alone.
void start_menu_readiness_watch(ScreenshotHost& host, std::uint64_t token) {
  host.run_later(kMenuReadyWatch, [token](ScreenshotState& state, ScreenshotHost& host) {
    {
      std::lock_guard lock(state.mutex);
      const auto& menu = state.record.menu;
      if (!menu || menu->token != token || menu->ready) return;
    }
    // The lock was released after the check, so the token is tested again here; the error notice
    // goes out only if this call closed the menu.
    if (dismiss_history_menu(state, host, token, false)) {
      base::ignore_result(host.emit(kHistoryLabel, kHistoryAction, Json("error").dump()),
                          "a notice only; a closed window needs none");
    }
  });
}

// With the cursor over the menu's anchor, the window hides at once but the record stays until the
// delay ends, so code that looks in between still sees the menu as open. Elsewhere, or with no
// cursor position, the menu closes right away.
void dismiss_history_menu_on_blur(ScreenshotState& state, ScreenshotHost& host) {
  std::optional<std::uint64_t> token;
  std::optional<Rect> anchor;
  {
    std::lock_guard lock(state.mutex);
    if (const auto& menu = state.record.menu) {
      token = menu->token;
      anchor = menu->anchor;
    }
  }
  if (token && anchor) {
    if (auto cursor = host.cursor_position()) {
      const auto [cx, cy] = *cursor;
      const double left = anchor->x, top = anchor->y;
      if (left <= cx && cx < left + anchor->width && top <= cy && cy < top + anchor->height) {
        // The delay counts from the blur, not from the end of the hide, which
        // waits for the window manager.
        host.run_later(kMenuBlurDismissal, [token = *token](ScreenshotState& state, ScreenshotHost& host) {
          base::ignore_result(dismiss_history_menu(state, host, token, false),
                              "best-effort window chrome; the window may be gone");
        });
        hide_menu_window(host);
        return;
      }
    }
  }
  close_history_menu(state, host, false);
}

// On failure the menu with this token is dismissed, so no record is left for a menu that could not
// be shown. Marking it ready also stops the readiness watch from closing it.
base::Status show_history_menu_task(ScreenshotState& state, ScreenshotHost& host, std::uint64_t token) {
  auto failed = [&](std::string_view code) {
    base::ignore_result(dismiss_history_menu(state, host, token, false),
                        "best-effort window chrome; the window may be gone");
    return fail(code);
  };
  if (state.capture_busy || !screenshot_history_enabled(state, host)) return failed(kExpired);
  bool open = false;
  {
    std::lock_guard lock(state.mutex);
    auto& menu = state.record.menu;
    open = !state.record.session && menu && menu->token == token;
    if (open) menu->ready = true;
  }
  if (!open) return failed(kExpired);
  auto window = host.window(kHistoryMenuLabel);
  if (!window || !window->show() || !window->set_focus()) return failed(kWindowFailed);
  {
    // The menu may have been closed while the window was being shown. Its queued hide may have run
    // too early, and the dismissal in failed no longer matches a record, so the window is hidden
    // directly.
    std::lock_guard lock(state.mutex);
    open = state.record.menu && state.record.menu->token == token;
  }
  if (open) return base::ok();
  hide_menu_window(host);
  return failed(kExpired);
}

// Only a literal true flips the current value; a missing or different "toggle" gives false, even
// when current is true.
bool toggle_from_request(const Json& request, bool current) {
  if (!request.is_object()) return false;
  auto it = request.find("toggle");
  return it != request.end() && *it == Json(true) ? !current : false;
}

}  // namespace native_runtime::quick_screenshot
