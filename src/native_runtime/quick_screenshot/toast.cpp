/*
 * Shows one short message at a time in a reusable window. A request stores the message under a new
 * revision, then sends it to the open page or builds the window, whose page can fetch it with the
 * boot reply. The page then asks for that revision to be shown, which also schedules the hide.
 * `toast_generation` ties the steps together: work queued for an older revision finds a different
 * number and does nothing.
 */
#include "native_runtime/quick_screenshot/toast.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "native_runtime/quick_screenshot/errors.h"
#include "native_runtime/quick_screenshot/geometry.h"
#include "native_runtime/quick_screenshot/windows.h"
#include "os/env.h"
#include "payload/json.h"

namespace native_runtime::quick_screenshot {
namespace {

// Falls back to "zh" while no context has arrived or its "lang" is not a string.
std::string page_language(ScreenshotState& state) {
  std::lock_guard lock(state.mutex);
  const auto& context = state.record.context;
  if (context.is_object()) {
    auto it = context.find("lang");
    if (it != context.end() && it->is_string()) return it->get<std::string>();
  }
  return "zh";
}

}  // namespace

base::Status show_feedback_toast(ScreenshotState& state, ScreenshotHost& host, std::string_view kind) {
  if (std::find(std::begin(kToastKinds), std::end(kToastKinds), kind) == std::end(kToastKinds)) {
    return fail(kInvalidRequest);
  }
  // Comes first so that the previous toast's hide doesn't cut the new message short.
  state.abort_toast_timer();
  const std::string lang = page_language(state);
  const std::uint64_t revision = state.toast_generation.fetch_add(1) + 1;
  {
    // Stored before the event is sent or the window is built, so a page that starts up at once
    // already finds it.
    std::lock_guard lock(state.feedback_mutex);
    state.feedback = ToastFeedback{std::string(kind), lang, revision};
  }
  if (host.window(kToastLabel)) {
    // Written in this key order, not sorted.
    const std::string payload = "{\"revision\":" + std::to_string(revision) + ",\"kind\":" +
                                payload::Json(std::string(kind)).dump() + ",\"lang\":" + payload::Json(lang).dump() + "}";
    if (!host.emit(std::nullopt, kDesktopFeedback, payload)) return fail(kWindowFailed);
    return base::ok();
  }
  auto spec = screenshot_window_spec(std::string(kToastLabel), "toast");
  spec.decorations = false;
  spec.skip_taskbar = true;
  spec.shadow = false;
  // A fixed-size GTK window is never smaller than its webview's natural
  // size (200 px); undecorated and click-through, the toast cannot be
  // resized by hand anyway.
  spec.resizable = true;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.focus = false;
  spec.inner_size = LogicalSize{340, 88};
  auto built = build_screenshot_window(host, spec);
  if (!built) return base::fail(built.error());
  return base::ok();
}

// Takes the two locks one after the other, never together, so no lock order has to be kept.
base::Result<payload::Json> feedback_boot_reply(ScreenshotState& state) {
  std::optional<ToastFeedback> feedback;
  {
    std::lock_guard lock(state.feedback_mutex);
    feedback = state.feedback;
  }
  if (!feedback) return fail(kExpired);
  payload::Json reply = payload::Json::object();
  reply["feedback"] =
      payload::Json{{"kind", feedback->kind}, {"lang", feedback->lang}, {"revision", feedback->revision}};
  std::lock_guard lock(state.mutex);
  reply["context"] = state.record.context;
  return reply;
}

base::Status show_feedback_toast_window(ScreenshotState& state, ScreenshotHost& host, std::uint64_t revision) {
  // A late call is answered with success and no effect: if revision 3 is asked for when 4 is
  // current, the page of 4 makes its own call.
  if (revision != state.toast_generation) return base::ok();
  auto found = host.primary_monitor();
  if (!found) return fail(kWindowFailed);
  const MonitorArea& primary = *found;
  auto window = host.window(kToastLabel);
  if (!window) return fail(kWindowFailed);
  // Position and click-through are set before the window is shown, so it doesn't appear in the
  // wrong place or catch a click.
  if (!window->set_bounds(toast_geometry(primary.work_area, primary.scale)) || !window->ignore_mouse()) {
    return fail(kWindowFailed);
  }
  auto shown = window->visibility();
  if (!shown) return fail(kWindowFailed);
  ScreenshotState* owner = &state;
  if (!shown->run_on_main_thread([owner, revision, shown] {
        // Checked again because a newer toast may arrive between queuing and running. The task
        // holds a plain pointer, so the state must outlive it.
        if (revision == owner->toast_generation) shown->show_without_focus();
      })) {
    return fail(kWindowFailed);
  }
  auto aborted = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(state.toast_timer_mutex);
    // Showing the same revision twice aborts the first hide, and the full 2200 ms run again from
    // the second call.
    if (state.toast_timer) state.toast_timer->store(true);
    state.toast_timer = aborted;
  }
  host.run_later(kToastShown, [revision, aborted](ScreenshotState& later, ScreenshotHost& host) {
    if (*aborted) return;
    auto toast = host.window(kToastLabel);
    auto hide = toast ? toast->visibility() : nullptr;
    if (!hide) return;
    ScreenshotState* owner = &later;
    (void)hide->run_on_main_thread([owner, revision, hide] {
      // The flag stops a hide whose delay is still running; this comparison stops one already
      // queued for the main thread.
      if (revision == owner->toast_generation)
        base::ignore_result(hide->hide_checked(), "best-effort window chrome; the window may be gone");
    });
  });
  return base::ok();
}

}  // namespace native_runtime::quick_screenshot
