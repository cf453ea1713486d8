/*
 * Stores the picker's shortcut in a file in the data folder and keeps the registered global
 * shortcut in step with it. The file holds the chosen shortcut, while the state holds the one
 * registered now; the two differ when global shortcuts are switched off or the key is taken. At
 * initialisation the stored choice is read and applied. A later change is checked first and stored
 * last, so a refused key reaches the file only when the caller allowed the conflict.
 */
#include "native_runtime/core/screen_picker/picker_shortcut.h"

#include "base/strings.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/shortcuts/enabled_flag.h"
#include "os/env.h"
#include "os/files.h"
#include "payload/read.h"
#include "payload/write.h"

namespace native_runtime::core::screen_picker {
namespace {

namespace sc = ::native_runtime::shortcuts;

std::unexpected<std::string> fail_with(std::string_view text) { return base::fail(std::string(text)); }

}  // namespace

std::string screen_picker_config_text(const std::optional<std::string>& shortcut) {
  std::string out = "{\n  ";
  payload::write_string(out, "shortcut");
  out += ": ";
  payload::write_json(out, shortcut);
  out += "\n}";
  return out;
}

base::Status store_screen_picker_shortcut(os::Env& env, const std::optional<std::string>& shortcut) {
  auto folder = data_folder::product_data_dir(env);
  if (!folder) return base::fail(folder.error());
  if (auto made = env.create_directories(*folder); !made) return base::fail(made.error().text());
  if (auto written = os::replace_file_atomically(env, *folder / kPickerShortcutFile, screen_picker_config_text(shortcut));
      !written)
    return base::fail(written.error().text());
  return base::ok();
}

// A missing folder, an unreadable file and a text that does not parse all give the default. A file
// that parses but holds no shortcut gives none, so a shortcut that was turned off stays off.
std::optional<std::string> load_screen_picker_shortcut(os::Env& env) {
  const std::optional<std::string> fallback{std::string(kDefaultPickerShortcut)};
  auto folder = data_folder::product_data_dir(env);
  if (!folder) return fallback;
  auto text = env.read_file(*folder / kPickerShortcutFile);
  if (!text) return fallback;
  auto config = payload::from_text<ScreenPickerShortcutConfig>(*text);
  if (!config) return fallback;
  return config->shortcut;
}

sc::ShortcutHandler picker_key_handler(std::function<void()> open) {
  return [open = std::move(open)](const sc::ParsedShortcut&, sc::KeyState state) {
    // Key releases are ignored. The test of open matters because calling an empty std::function
    // throws.
    if (state == sc::KeyState::Pressed && open) open();
  };
}

// The new shortcut is registered before the old one is removed, so changing A to B leaves A
// working when B is refused. If A then cannot be removed, B is taken back. The state's current
// value changes only after both steps succeed, so after a failure it still names A.
base::Status apply_screen_picker_shortcut(ScreenPickerShortcutState& state, sc::ShortcutService& service,
                                          const std::optional<std::string>& next, const sc::ShortcutHandler& handler) {
  return state.with_lock([&](std::optional<std::string>& current) -> base::Status {
    if (current == next) {
      state.set_registration_failed(false);
      return base::ok();
    }
    std::optional<sc::ParsedShortcut> added;
    if (next) {
      // Only the grammar: a text written into the file by hand is still tried.
      auto parsed = sc::parse_shortcut_grammar(*next);
      if (!parsed) return fail_with(sc::kInvalid);
      if (sc::is_system_input_shortcut(*parsed)) return fail_with(sc::kInputMethod);
      if (service.is_registered(*parsed)) return fail_with(sc::kInUse);
      if (!service.register_shortcut(*parsed, handler)) return fail_with(sc::kInUse);
      added = *parsed;
    }
    if (current) {
      if (auto removed = sc::unregister_shortcut_text(service, *current); !removed) {
        if (added) base::ignore_result(service.unregister_shortcut(*added), "undoing; the failure is returned");
        return removed;
      }
    }
    current = next;
    state.set_registration_failed(false);
    return base::ok();
  });
}

void init_screen_picker_shortcut(os::Env& env, ScreenPickerShortcutState& state, sc::ShortcutService& service,
                                 const sc::ShortcutHandler& handler) {
  const auto stored = load_screen_picker_shortcut(env);
  const auto wanted = sc::global_shortcuts_enabled(env) ? stored : std::nullopt;
  // The error text is dropped here; only the flag remains, which get_screen_picker_shortcut
  // reports.
  if (!apply_screen_picker_shortcut(state, service, wanted, handler)) state.set_registration_failed(true);
}

base::Result<ScreenPickerShortcutInfo> get_screen_picker_shortcut(os::Env& env, ScreenPickerShortcutState& state) {
  const auto stored = load_screen_picker_shortcut(env);
  return state.with_lock([&](std::optional<std::string>& current) -> base::Result<ScreenPickerShortcutInfo> {
    return ScreenPickerShortcutInfo{stored.value_or(std::string()), std::string(kDefaultPickerShortcut),
                                    stored.has_value(), current, state.registration_failed()};
  });
}

base::Result<ScreenPickerShortcutInfo> set_screen_picker_shortcut(os::Env& env, ScreenPickerShortcutState& state,
                                                                  sc::ShortcutService& service,
                                                                  const std::optional<std::string>& shortcut,
                                                                  const std::optional<bool>& allow_conflict,
                                                                  const sc::ShortcutHandler& handler) {
  // A poisoned state would fail the answer after the file changed: refuse first.
  if (state.poisoned()) return fail_with(kPoisonedLock);
  // Read before the file is replaced, as the undo after a failed store needs the old choice.
  const auto previous = load_screen_picker_shortcut(env);
  std::optional<std::string> next;
  if (shortcut) {
    // A text of nothing but white space counts as no shortcut.
    const auto trimmed = base::trim_unicode(*shortcut);
    if (!trimmed.empty()) next = std::string(trimmed);
  }
  const bool enabled = sc::global_shortcuts_enabled(env);

  base::Status checked = base::ok();
  if (!next) {
    // With global shortcuts off there is nothing to release here, so the check stays good and the
    // empty choice is simply stored.
    if (enabled) checked = apply_screen_picker_shortcut(state, service, std::nullopt, handler);
  } else {
    // This failure returns at once, so allow_conflict cannot let a malformed text through to the
    // file.
    if (auto parsed = sc::parse_shortcut(*next); !parsed) return base::fail(parsed.error());
    checked = enabled ? apply_screen_picker_shortcut(state, service, next, handler)
                      : sc::probe_shortcut_available(service, *next);
  }

  bool registration_failed = false;
  if (!checked) {
    const bool conflict = checked.error() == sc::kInputMethod || checked.error() == sc::kInUse;
    if (!(allow_conflict == true && conflict)) return base::fail(checked.error());
    // The caller accepts the conflict: the old shortcut is released, and the new one is stored
    // although it is not registered. An unset allow_conflict counts as a refusal and has already
    // returned above.
    if (auto cleared = apply_screen_picker_shortcut(state, service, std::nullopt, handler); !cleared) {
      return base::fail(cleared.error());
    }
    registration_failed = true;
  }

  if (auto stored = store_screen_picker_shortcut(env, next); !stored) {
    if (enabled)
      base::ignore_result(apply_screen_picker_shortcut(state, service, previous, handler),
                          "undoing; the failure is returned");
    return base::fail(stored.error());
  }
  // Set after the last apply call, since a successful one clears the flag and would hide the
  // accepted conflict.
  state.set_registration_failed(registration_failed);
  return get_screen_picker_shortcut(env, state);
}

}  // namespace native_runtime::core::screen_picker
