/*
 * Routes each history action by name and turns its outcome into a JSON reply, where a bare status
 * becomes null or keeps its error text. Setting the shortcut and showing the menu go through
 * access_.on_main_thread, while configure registers its shortcut directly. Both preference writers
 * hold history_lock from start to end, so one cannot save over the other's half-done change.
 * configure works in the order shortcut, saved preferences, window, and undoes the earlier steps
 * when a later one fails.
 */
#include "native_runtime/quick_screenshot/history_requests.h"

#include <mutex>

#include "base/strings.h"
#include "native_runtime/quick_screenshot/errors.h"
#include "native_runtime/quick_screenshot/history_expand.h"
#include "native_runtime/quick_screenshot/history_menu.h"
#include "native_runtime/quick_screenshot/history_window.h"
#include "native_runtime/quick_screenshot/menu_opening.h"
#include "native_runtime/quick_screenshot/preferences.h"
#include "native_runtime/quick_screenshot/shortcut.h"
#include "native_runtime/quick_screenshot/viewers.h"
#include "native_runtime/quick_screenshot/windows.h"
#include "native_runtime/shortcuts/enabled_flag.h"
#include "payload/json.h"

namespace native_runtime::quick_screenshot {
namespace {

namespace sc = ::native_runtime::shortcuts;
using payload::Json;

// Only blankness is judged on the trimmed text. Any other text is returned as it came, outer
// spaces included, whereas set_shortcut passes on the trimmed form.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (base::trim_unicode(*text).empty()) return std::nullopt;
  return text;
}

void announce(ScreenshotHost& host) {
  base::ignore_result(host.emit(kMainLabel, kPreferencesChanged, "null"), "a notice only; a closed window needs none");
}

base::Result<Json> null_or(const base::Status& status) {
  if (!status) return base::fail(status.error());
  return Json(nullptr);
}

// A request that yields no token counts as token 0 and is left to the callee's own check.
std::uint64_t menu_token(const Json& request) { return request_integer(request, "token").value_or(0); }

// Makes the menu window ahead of its first use. menu_lock is the lock open_history_menu holds as
// well, so the two cannot both find the window missing and build it. The reply is null too when
// history is off or a capture is busy, so it does not tell whether a window exists.
base::Result<Json> prepare_history_menu(ScreenshotState& state, ScreenshotHost& host) {
  std::lock_guard lock(state.menu_lock);
  if (!screenshot_history_enabled(state, host) || state.capture_busy) return Json(nullptr);
  auto window = ensure_history_menu_window(host);
  if (!window) return base::fail(window.error());
  return Json(nullptr);
}

}  // namespace

base::Result<Json> HistoryRequests::run(std::string_view action, ScreenshotState& state, ScreenshotHost& host,
                                          std::string_view caller, const Json& request) {
  if (action == "configure") return configure(state, host, request);
  if (action == "set-shortcut") return set_shortcut(state, host, request);
  if (action == "menu-boot") return history_menu_boot_json(state);
  if (action == "menu-ready") return menu_ready(state, host, request);
  if (action == "menu-select") {
    // A missing choice becomes the empty text and is judged with the others by
    // select_history_menu_action.
    const std::string selected = request_string(request, "selected").value_or("");
    return null_or(select_history_menu_action(state, host, menu_token(request), selected));
  }
  if (action == "menu-dismiss") {
    const bool focus_parent = request_bool(request, "focusParent") == true;
    return null_or(dismiss_history_menu(state, host, menu_token(request), focus_parent));
  }
  if (action == "dismiss-history-menu") {
    // Takes no token, unlike "menu-dismiss": it closes whichever menu is open and leaves the focus
    // alone.
    close_history_menu(state, host, false);
    return Json(nullptr);
  }
  if (action == "prepare-history-menu") return prepare_history_menu(state, host);
  if (action == "expand") return expand_history_window(state, host, caller, request);
  if (action == "history-menu") return null_or(open_history_menu(state, host, caller, request));
  if (action == "hide-history") return null_or(hide_screenshot_history(state, host, false));
  if (action == "close-history") return null_or(hide_screenshot_history(state, host, true));
  return fail(kNotBuiltYet);
}

// Waits for the main thread to show the menu. Besides success only two errors reach the page:
// kExpired and kWindowFailed pass unchanged, and the text of a failed post or wait is replaced by
// kWindowFailed.
base::Result<Json> HistoryRequests::menu_ready(ScreenshotState& state, ScreenshotHost& host, const Json& request) {
  const std::uint64_t token = menu_token(request);
  auto shown = access_.on_main_thread([&state, &host, token]() -> base::Result<Json> {
    return null_or(show_history_menu_task(state, host, token));
  });
  if (!shown && shown.error() != kExpired && shown.error() != kWindowFailed) return fail(kWindowFailed);
  return shown;
}

base::Result<Json> HistoryRequests::set_shortcut(ScreenshotState& state, ScreenshotHost& host, const Json& request) {
  // Held while the main thread is waited for below, so work running there must not itself wait for
  // this lock.
  std::lock_guard lock(state.history_lock);
  std::optional<std::string> text;
  if (auto sent = request_string(request, "shortcut")) {
    auto trimmed = base::trim_unicode(*sent);
    if (!trimmed.empty()) text = std::string(trimmed);
  }
  // Absent and blank shortcuts both arrive here as none. The references stay valid because the
  // call returns only when the work is over.
  return access_.on_main_thread([this, &state, &host, text]() -> base::Result<Json> {
    return set_screenshot_shortcut(state, host.env(), access_.service, text, access_.handler,
                                   [&host] { announce(host); });
  });
}

base::Result<Json> HistoryRequests::configure(ScreenshotState& state, ScreenshotHost& host, const Json& request) {
  // Closed before history_lock is taken, and not reopened when the request is refused further
  // down.
  close_history_menu(state, host, false);
  std::lock_guard lock(state.history_lock);
  os::Env& env = host.env();
  // This flag and the old preferences are what a failed window step is rolled back to.
  const bool suppressed = state.history_suppressed;
  const auto old = load_screenshot_preferences(env);

  if (!request.is_object() || !request.contains("preferences")) return fail(kInvalidRequest);
  auto read = payload::screenshot::read_preferences(request["preferences"]);
  if (!read) return fail(kInvalidRequest);
  ScreenshotPreferences next = *read;
  next.shortcut = trimmed_or_none(next.shortcut);
  // Asks for the shortcut to be applied again even when its text has not changed.
  const bool update = request_bool(request, "updateShortcut") == true;

  const bool enabled = sc::global_shortcuts_enabled(env);
  bool changed = false;
  // Four cases: none before and none now does nothing unless an update is asked for; one before
  // and none now releases it; a different text registers the new one; the same text is left alone
  // without an update.
  if (!next.shortcut) {
    if (old.shortcut || update) {
      changed = true;
      if (enabled) {
        if (auto released = register_screenshot_shortcut(state, access_.service, std::nullopt, access_.handler);
            !released) {
          return base::fail(released.error());
        }
      }
    }
  } else if (update || old.shortcut != next.shortcut) {
    changed = true;
    // Counted in bytes, so 64 pass and 65 are refused. Nothing is registered or saved at this
    // point, so there is nothing to undo.
    if (next.shortcut->size() > kMaxConfiguredShortcutBytes) return fail(kShortcutInvalid);
    // With global shortcuts switched off the shortcut is only probed, so one that cannot be used
    // is still refused before it is saved.
    auto applied = enabled ? register_screenshot_shortcut(state, access_.service, next.shortcut, access_.handler)
                           : sc::probe_shortcut_available(access_.service, *next.shortcut);
    if (!applied) return base::fail(applied.error());
  }
  // Does nothing when the shortcut was only probed or not touched. An old shortcut of none
  // releases the new one.
  auto restore_shortcut = [&] {
    if (changed && enabled)
      base::ignore_result(register_screenshot_shortcut(state, access_.service, old.shortcut, access_.handler),
                          "undoing; the failure is returned");
  };

  if (auto saved = save_screenshot_preferences(env, next); !saved) {
    restore_shortcut();
    return base::fail(saved.error());
  }

  // Configuring ends an earlier hide for this run, so history that is turned on shows again.
  state.history_suppressed = false;
  auto shown = next.history ? ensure_history_window(state, host) : hide_history_window(host);
  if (!shown) {
    state.history_suppressed = suppressed;
    base::ignore_result(save_screenshot_preferences(env, old), "undoing; the failure is returned");
    restore_shortcut();
    // The failed step may have left a window behind although history was off before.
    if (!old.history)
      base::ignore_result(hide_history_window(host), "best-effort window chrome; the window may be gone");
    return base::fail(shown.error());
  }

  announce(host);
  // Needed only for the two record fields in the reply; history_lock is still held and was taken
  // first.
  std::lock_guard record_lock(state.mutex);
  return screenshot_preferences_json(next, state.record.registered_shortcut, state.record.shortcut_error);
}

}  // namespace native_runtime::quick_screenshot
