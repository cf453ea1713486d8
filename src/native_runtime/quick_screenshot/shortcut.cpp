/*
 * Applies a chosen capture shortcut to the shortcut service, the shared record and the stored
 * preferences. Start-up and a change request both go through one registration routine, which alone
 * writes `registered_shortcut`; its callers write the error afterwards, because a completed
 * registration clears it. The service is called without the main lock, which is taken just to read
 * or write the record. A press then runs the capture flow through the handler built here.
 */
#include "native_runtime/quick_screenshot/shortcut.h"

#include <mutex>

#include "native_runtime/quick_screenshot/errors.h"
#include "native_runtime/quick_screenshot/preferences.h"
#include "native_runtime/quick_screenshot/session.h"
#include "native_runtime/shortcuts/enabled_flag.h"
#include "native_runtime/shortcuts/shortcut.h"
#include "payload/json.h"

namespace native_runtime::quick_screenshot {
namespace {

namespace sc = ::native_runtime::shortcuts;

// One of these is enough; a shortcut whose modifiers all lie outside this mask is refused as
// invalid.
constexpr std::uint32_t kRequiredModifiers = sc::kControl | sc::kAlt | sc::kSuper;

std::optional<std::string> current_shortcut(ScreenshotState& state) {
  std::lock_guard lock(state.mutex);
  auto current = state.record.registered_shortcut;
  // An empty text counts as no shortcut, so it is never handed to the service to be released.
  if (current && current->empty()) current.reset();
  return current;
}

void set_shortcut_error(ScreenshotState& state, std::optional<std::string> error) {
  std::lock_guard lock(state.mutex);
  state.record.shortcut_error = std::move(error);
}

// The codes after which the chosen text is still saved.
bool kept_unregistered(const std::string& error) {
  // Any other code makes the change request return before anything is saved.
  return error == sc::kInUse || error == sc::kInputMethod || error == kShortcutConflict;
}

}  // namespace

// Takes the new shortcut before giving up the old one, so a refused text leaves the old keys
// working.
base::Status register_screenshot_shortcut(ScreenshotState& state, sc::ShortcutService& service,
                                          const std::optional<std::string>& text,
                                          const sc::ShortcutHandler& handler) {
  const auto current = current_shortcut(state);
  if (!text && !current) return base::ok();
  if (text && current && *text == *current) return base::ok();

  std::optional<sc::ParsedShortcut> added;
  if (text) {
    auto parsed = sc::parse_shortcut_grammar(*text);
    if (!parsed) return fail(kShortcutInvalid);
    // Checked before the modifiers, so an input-method shortcut gets its own code, which the
    // caller may save, and not the invalid one, which it rejects.
    if (sc::is_system_input_shortcut(*parsed)) return base::fail(std::string(sc::kInputMethod));
    if (!(parsed->modifiers & kRequiredModifiers)) return fail(kShortcutInvalid);
    if (service.is_registered(*parsed)) return fail(kShortcutConflict);
    if (!service.register_shortcut(*parsed, handler)) return fail(kShortcutConflict);
    added = *parsed;
  }
  if (current) {
    // If the old shortcut can't be released, the new one is given back, so that the record still
    // names the one registration in use.
    if (!sc::unregister_shortcut_text(service, *current)) {
      if (added) base::ignore_result(service.unregister_shortcut(*added), "undoing; the failure is returned");
      return fail(kShortcutFailed);
    }
  }
  // Written once the service has accepted everything; each failure above returns with the record
  // untouched.
  std::lock_guard lock(state.mutex);
  state.record.registered_shortcut = text;
  state.record.shortcut_error.reset();
  return base::ok();
}

void init_screenshot_state(ScreenshotState& state, os::Env& env, sc::ShortcutService& service,
                           const sc::ShortcutHandler& handler) {
  const auto preferences = load_screenshot_preferences(env);
  // With the global switch off the wanted text is none, which makes the call below release
  // whatever is registered.
  const auto wanted = sc::global_shortcuts_enabled(env) ? preferences.shortcut : std::nullopt;
  if (auto registered = register_screenshot_shortcut(state, service, wanted, handler); !registered) {
    set_shortcut_error(state, registered.error());
  }
}

base::Result<payload::Json> set_screenshot_shortcut(ScreenshotState& state, os::Env& env,
                                                    sc::ShortcutService& service,
                                                    const std::optional<std::string>& text,
                                                    const sc::ShortcutHandler& handler,
                                                    const std::function<void()>& announce) {
  // Read before any change: its history setting is carried into the new preferences, and its
  // shortcut is what a failed save goes back to.
  const auto stored = load_screenshot_preferences(env);
  ScreenshotPreferences candidate{text, stored.history};
  if (text) {
    if (auto parsed = sc::parse_shortcut(*text); !parsed) return base::fail(parsed.error());
  }

  const bool enabled = sc::global_shortcuts_enabled(env);
  base::Status applied = base::ok();
  if (enabled) {
    applied = register_screenshot_shortcut(state, service, text, handler);
  } else if (text) {
    // With global shortcuts off nothing is registered, but a taken shortcut is still reported.
    // Clearing the text while they are off needs no check at all.
    applied = sc::probe_shortcut_available(service, *text);
  }
  std::optional<std::string> pending;
  if (!applied) {
    if (!kept_unregistered(applied.error())) return base::fail(applied.error());
    pending = applied.error();
    // The old shortcut is still registered after a refusal and must go, since the saved text will
    // no longer be that one. With A registered and B taken, B is saved, nothing stays registered
    // and the reply carries B's error.
    if (auto released = register_screenshot_shortcut(state, service, std::nullopt, handler); !released) {
      return base::fail(released.error());
    }
  }

  // A failed save returns to the stored shortcut, so that registration and preferences don't drift
  // apart.
  if (auto saved = save_screenshot_preferences(env, candidate); !saved) {
    if (enabled)
      base::ignore_result(register_screenshot_shortcut(state, service, stored.shortcut, handler),
                          "undoing; the failure is returned");
    return base::fail(saved.error());
  }
  // Follows the registration, which resets the error; a none here clears an error left by an
  // earlier attempt.
  set_shortcut_error(state, pending);
  if (announce) announce();
  // Locked after `announce` has returned: the mutex is not recursive, so a callback that reads the
  // state would otherwise deadlock.
  std::lock_guard lock(state.mutex);
  return screenshot_preferences_json(candidate, state.record.registered_shortcut, state.record.shortcut_error);
}

sc::ShortcutHandler capture_key_handler(std::function<void()> start) {
  return [start = std::move(start)](const sc::ParsedShortcut&, sc::KeyState key) {
    if (key == sc::KeyState::Pressed && start) start();
  };
}

void run_capture_from_shortcut(ScreenshotState& state, ScreenshotHost& host) {
  auto started = start_screenshot_capture(state, host);
  // A press during a running flow counts as success and so sends no notice.
  if (started || !host.window(kMainLabel)) return;
  base::ignore_result(host.emit(std::nullopt, kScreenshotError, payload::Json(started.error()).dump()),
                      "a notice only; a closed window needs none");
}

}  // namespace native_runtime::quick_screenshot
