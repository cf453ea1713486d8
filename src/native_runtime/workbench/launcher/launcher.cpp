/*
 * Keeps one global shortcut in step across the settings file, the shortcut service and
 * LauncherState. Start-up reads the file and registers what it says. A save request registers the
 * new shortcut first and writes the file last, so each failing step can still be undone. Functions
 * that change the registration return their failure, and their callers decide whether it also goes
 * into the state's `error`. A key press sets `pending`, which stays set until the page sends
 * "ack".
 */
#include "native_runtime/workbench/launcher/launcher.h"

#include "base/strings.h"
#include "native_runtime/shortcuts/enabled_flag.h"
#include "native_runtime/shortcuts/shortcut.h"
#include "native_runtime/workbench/database.h"
#include "native_runtime/workbench/documents/content_index.h"
#include "os/files.h"
#include "payload/read.h"
#include "payload/write.h"

namespace native_runtime::workbench::launcher {
namespace {

namespace fs = std::filesystem;
namespace sc = ::native_runtime::shortcuts;
using payload::Json;

std::unexpected<std::string> fail_with(std::string_view text) { return base::fail(std::string(text)); }

// The version member matters on reading: with it, load_launcher_settings keeps a text equal to the
// previous default instead of swapping it for the current one.
std::string settings_text(const std::optional<std::string>& shortcut) {
  std::string out = "{";
  payload::write_string(out, "shortcut");
  out += ':';
  payload::write_json(out, shortcut);
  out += ",\"version\":1}";
  return out;
}

base::Status store(os::Env& env, const base::Result<fs::path>& app_data, const std::optional<std::string>& shortcut) {
  auto folder = ensure_app_data_dir(app_data);
  if (!folder) return base::fail(folder.error());
  // Through a flushed temporary sibling: a crash or a full disk never leaves
  // a truncated file that would read as the default.
  if (auto written = os::replace_file_atomically(env, *folder / kLauncherFile, settings_text(shortcut),
                                                 os::ReplaceOptions{.mode = 0600});
      !written)
    return base::fail(written.error().text());
  return base::ok();
}

}  // namespace

std::optional<std::string> LauncherState::registered() const {
  std::lock_guard lock(registered_lock_);
  return registered_;
}
void LauncherState::set_registered(std::optional<std::string> value) {
  std::lock_guard lock(registered_lock_);
  registered_ = std::move(value);
}
std::optional<std::string> LauncherState::error() const {
  std::lock_guard lock(error_lock_);
  return error_;
}
void LauncherState::set_error(std::optional<std::string> value) {
  std::lock_guard lock(error_lock_);
  error_ = std::move(value);
}

// Failures fall into two groups. No folder, no readable file or text that is not JSON gives the
// default; valid JSON without a string under "shortcut" means switched off. So a cut-off file
// gives Ctrl+Alt+Shift+F6, while {"shortcut":null} gives none.
std::optional<std::string> load_launcher_settings(os::Env& env, const base::Result<fs::path>& app_data) {
  const std::optional<std::string> fallback{std::string(kDefaultLauncherShortcut)};
  auto folder = ensure_app_data_dir(app_data);
  if (!folder) return fallback;
  auto text = env.read_file(*folder / kLauncherFile);
  if (!text) return fallback;
  auto value = payload::parse_json(*text);
  if (!value) return fallback;
  if (!value->is_object()) return std::nullopt;
  const auto shortcut = value->find("shortcut");
  if (shortcut == value->end() || !shortcut->is_string()) return std::nullopt;
  std::string stored = shortcut->get<std::string>();
  if (value->contains("version")) return stored;
  // Both sides are compared in parsed form, not as texts. A stored text that does not parse is
  // returned unchanged, and the failure shows when it is registered.
  const auto parsed = sc::parse_shortcut_grammar(stored);
  const auto previous = sc::parse_shortcut_grammar(kPreviousDefaultShortcut);
  if (parsed && previous && *parsed == *previous) return fallback;
  return stored;
}

// Changes the service first and the state last, so on a failure `registered` still names the old
// shortcut. The failure is only returned: `error` is cleared on success but never set here.
base::Status register_launcher_shortcut(LauncherState& state, const LauncherContext& context,
                                        const std::optional<std::string>& desired) {
  const auto current = state.registered();
  // With nothing to change the service is left alone, but an error from an earlier attempt is
  // still cleared. This also covers none wanted and none registered.
  if (desired == current) {
    state.set_error(std::nullopt);
    return base::ok();
  }
  std::optional<sc::ParsedShortcut> added;
  if (desired) {
    auto parsed = sc::parse_shortcut(*desired);
    if (!parsed) return base::fail(parsed.error());
    if (sc::is_system_input_shortcut(*parsed)) return fail_with(sc::kInputMethod);
    if (context.service.is_registered(*parsed)) return fail_with(sc::kInUse);
    if (!context.service.register_shortcut(*parsed, context.handler)) return fail_with(sc::kInUse);
    added = *parsed;
  }
  // The old shortcut goes only once the new one is held. If its release fails, the new one is
  // given back, so that the service does not hold two while the state names one.
  if (current) {
    if (auto released = sc::unregister_shortcut_text(context.service, *current); !released) {
      if (added)
        base::ignore_result(context.service.unregister_shortcut(*added), "undoing; the release's failure is returned");
      return released;
    }
  }
  state.set_registered(desired);
  state.set_error(std::nullopt);
  return base::ok();
}

// With global shortcuts off the wanted shortcut becomes none, so this call also releases one that
// is still registered. The file keeps the user's choice for the next time they are on.
void apply_launcher_shortcut(LauncherState& state, const LauncherContext& context) {
  const auto stored = load_launcher_settings(context.env, context.app_data);
  const auto desired = sc::global_shortcuts_enabled(context.env) ? stored : std::nullopt;
  if (auto applied = register_launcher_shortcut(state, context, desired); !applied) state.set_error(applied.error());
}

void on_launcher_shortcut(LauncherState& state, LauncherWindows& windows, sc::KeyState key) {
  // Only the press counts; otherwise letting the keys go would mark and announce a second opening.
  if (key != sc::KeyState::Pressed) return;
  // Set before the event, so a page that was not listening learns of the
  // press from its next "status".
  state.pending.store(true);
  windows.show_main();
  if (windows.main_exists()) windows.announce_open();
}

// "shortcut" is read from the file on each call, while "registered" is the live value, so the two
// may differ. After a save with an allowed conflict the first holds the chosen text, the second is
// null and "error" tells why.
Json launcher_status(LauncherState& state, os::Env& env, const base::Result<fs::path>& app_data) {
  const auto optional_text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  Json status = Json::object();
  status["error"] = optional_text(state.error());
  status["pending"] = state.pending.load();
  status["registered"] = optional_text(state.registered());
  status["shortcut"] = optional_text(load_launcher_settings(env, app_data));
  return status;
}

bool launcher_request_saves(const Json& request) {
  auto action = documents::json_string_member(request, "action");
  return action && *action == "save";
}

base::Result<Json> handle_launcher_request(LauncherState& state, const LauncherContext& context, const Json& request) {
  auto action = documents::json_string_member(request, "action");
  if (!action) return fail_with(kInvalidAction);
  if (*action == "ack") {
    state.pending.store(false);
    return launcher_status(state, context.env, context.app_data);
  }
  if (*action == "status") return launcher_status(state, context.env, context.app_data);
  if (*action != "save") return fail_with(kUnknownLauncherAction);

  // A missing, non-string or blank "shortcut" leaves this empty, which means switching the
  // launcher's shortcut off.
  std::optional<std::string> shortcut;
  if (const auto member = request.find("shortcut"); member != request.end() && member->is_string()) {
    const std::string_view trimmed = base::trim_unicode(member->get_ref<const std::string&>());
    if (!trimmed.empty()) shortcut = std::string(trimmed);
  }
  const auto allow = request.find("allowConflict");
  const bool allow_conflict = allow != request.end() && allow->is_boolean() && allow->get<bool>();
  // Checked before anything changes, so a malformed text is refused even while global shortcuts
  // are off, and "allowConflict" cannot let it through.
  if (shortcut)
    if (auto parsed = sc::parse_shortcut(*shortcut); !parsed) return base::fail(parsed.error());

  // Both values are kept for the undo below, because a successful registration replaces the first
  // and clears the second.
  const auto previous_registered = state.registered();
  const auto previous_error = state.error();
  // With global shortcuts off a new shortcut is only probed, not kept registered; switching it off
  // then needs no check at all.
  base::Status tried = base::ok();
  if (sc::global_shortcuts_enabled(context.env))
    tried = register_launcher_shortcut(state, context, shortcut);
  else if (shortcut)
    tried = sc::probe_shortcut_available(context.service, *shortcut);
  if (!tried) {
    // Only these two texts count as conflicts the user may accept; another failure ends the
    // request even with "allowConflict".
    const bool conflict = tried.error() == sc::kInUse || tried.error() == sc::kInputMethod;
    if (!allow_conflict || !conflict) return base::fail(tried.error());
    if (auto released = register_launcher_shortcut(state, context, std::nullopt); !released) return std::unexpected(released.error());
    // Must follow the release above, which clears `error` when it succeeds.
    state.set_error(tried.error());
  }
  // Say A is registered and B is saved: B is registered and A released, then the write fails. A is
  // registered again, and the old error is put back after that, since registering A clears it.
  if (auto stored = store(context.env, context.app_data, shortcut); !stored) {
    base::ignore_result(register_launcher_shortcut(state, context, previous_registered),
                        "putting the old shortcut back; the storing failure is returned");
    state.set_error(previous_error);
    return base::fail(stored.error());
  }
  return launcher_status(state, context.env, context.app_data);
}

}  // namespace native_runtime::workbench::launcher
