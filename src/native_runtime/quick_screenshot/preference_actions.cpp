/*
 * Changes the screenshot preferences and brings the registered shortcut, the stored file and the
 * history window in line with them. Both actions hold history_lock from start to end, so they run
 * one after the other. The full change goes shortcut, file, window, and a failure in the file or
 * window step puts back what was changed before it. The main window is told only after success.
 */
#include "native_runtime/quick_screenshot/preference_actions.h"

#include <mutex>

#include "base/strings.h"
#include "native_runtime/quick_screenshot/errors.h"
#include "native_runtime/quick_screenshot/preferences.h"
#include "native_runtime/quick_screenshot/shortcut.h"
#include "native_runtime/quick_screenshot/viewers.h"
#include "native_runtime/shortcuts/enabled_flag.h"
#include "payload/json.h"
#include "platform/window_visibility/window_visibility.h"

namespace native_runtime::quick_screenshot {
namespace {

namespace sc = ::native_runtime::shortcuts;
using payload::Json;

// Blank text counts as no shortcut; other text is returned as it came, surrounding spaces
// included.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (base::trim_unicode(*text).empty()) return std::nullopt;
  return text;
}

void announce(ScreenshotHost& host) { (void)host.emit(kMainLabel, kPreferencesChanged, "null"); }

// A window that does not exist counts as hidden.
base::Status hide_history_window(ScreenshotHost& host) {
  auto window = host.window(kHistoryLabel);
  if (!window) return base::ok();
  auto hide = window->visibility();
  if (!hide) return fail(kWindowHideFailed);
  return platform::window_visibility::hide_screenshot_window_and_wait(*hide);
}

}  // namespace

base::Result<Json> PreferenceActions::run(std::string_view action, ScreenshotState& state, ScreenshotHost& host,
                                          std::string_view, const Json& request) {
  if (action == "configure") return configure(state, host, request);
  if (action == "set-shortcut") return set_shortcut(state, host, request);
  return fail(kNotBuiltYet);
}

base::Result<Json> PreferenceActions::set_shortcut(ScreenshotState& state, ScreenshotHost& host, const Json& request) {
  // Held while the main thread does the work below, so that work must not take history_lock itself
  // or both threads would wait forever.
  std::lock_guard lock(state.history_lock);
  std::optional<std::string> text;
  if (auto sent = request_string(request, "shortcut")) {
    auto trimmed = base::trim_unicode(*sent);
    if (!trimmed.empty()) text = std::string(trimmed);
  }
  // `this`, state and host may be captured by reference because on_main_thread waits for the work;
  // the text is copied.
  return access_.on_main_thread([this, &state, &host, text]() -> base::Result<Json> {
    return set_screenshot_shortcut(state, host.env(), access_.service, text, access_.handler,
                                   [&host] { announce(host); });
  });
}

base::Result<Json> PreferenceActions::configure(ScreenshotState& state, ScreenshotHost& host, const Json& request) {
  std::lock_guard lock(state.history_lock);
  os::Env& env = host.env();
  // The flag and the old preferences are kept for the way back if the window step fails.
  const bool suppressed = state.history_suppressed;
  const auto old = load_screenshot_preferences(env);

  if (!request.is_object() || !request.contains("preferences")) return fail(kInvalidRequest);
  auto read = payload::screenshot::read_preferences(request["preferences"]);
  if (!read) return fail(kInvalidRequest);
  ScreenshotPreferences next = *read;
  next.shortcut = trimmed_or_none(next.shortcut);
  // Forces the shortcut to be applied even when its text is unchanged.
  const bool update = request_bool(request, "updateShortcut") == true;

  const bool enabled = sc::global_shortcuts_enabled(env);
  bool changed = false;
  if (!next.shortcut) {
    if (old.shortcut || update) {
      changed = true;
      // With global shortcuts off there is nothing to release; only the stored text changes.
      if (enabled) {
        if (auto released = register_screenshot_shortcut(state, access_.service, std::nullopt, access_.handler);
            !released) {
          return base::fail(released.error());
        }
      }
    }
  } else if (update || old.shortcut != next.shortcut) {
    changed = true;
    // Counts bytes, not characters, and only for a shortcut about to be applied.
    if (next.shortcut->size() > kMaxConfiguredShortcutBytes) return fail(kShortcutInvalid);
    // With global shortcuts off the shortcut is only probed, so one that is not available is still
    // refused before it is stored.
    auto applied = enabled ? register_screenshot_shortcut(state, access_.service, next.shortcut, access_.handler)
                           : sc::probe_shortcut_available(access_.service, *next.shortcut);
    if (!applied) return base::fail(applied.error());
  }
  // Does nothing if only a probe ran, as no registration was replaced then.
  auto restore_shortcut = [&] {
    if (changed && enabled) (void)register_screenshot_shortcut(state, access_.service, old.shortcut, access_.handler);
  };

  if (auto saved = save_screenshot_preferences(env, next); !saved) {
    restore_shortcut();
    return base::fail(saved.error());
  }

  // Cleared before the window step, and set back below if that step fails.
  state.history_suppressed = false;
  auto shown = next.history ? ensure_history_window(state, host) : hide_history_window(host);
  if (!shown) {
    state.history_suppressed = suppressed;
    (void)save_screenshot_preferences(env, old);
    restore_shortcut();
    // The window may have been created or shown before the failure; if history was off, it is
    // hidden again.
    if (!old.history) (void)hide_history_window(host);
    return base::fail(shown.error());
  }

  announce(host);
  // Taken only now, to read the registration state as the shortcut step left it.
  std::lock_guard record_lock(state.mutex);
  return screenshot_preferences_json(next, state.record.registered_shortcut, state.record.shortcut_error);
}

}  // namespace native_runtime::quick_screenshot
