/*
 * Registers the program to start at login by writing, comparing and removing a desktop entry. The
 * entry's text is derived from the running executable's path, and the status is found by building
 * that text again and comparing it with the file byte for byte. Reads and changes go through
 * AutostartState's lock, inside which the tray's check mark is moved to match what the file says.
 * A change is read back before it is reported, so success means the file really has the wanted
 * state.
 */
#include "native_runtime/core/autostart/autostart.h"

#include <cerrno>

#include "base/log.h"
#include "base/text_checks.h"
#include "base/utf8.h"
#include "os/env.h"
#include "os/files.h"

namespace native_runtime::core::autostart {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "native_runtime::core::autostart";
// The code the system gives for a value longer than the buffer it was read into.
constexpr int kMoreDataCode = 234;

// The code, an errno value or kMoreDataCode, goes into the text as a number: EACCES gives "(13)".
// The unexpected value converts to a failed Status as well as to a failed Result, so both kinds of
// function return it directly.
std::unexpected<std::string> setting_failed(int code) {
  return base::fail("Windows startup setting failed (" + std::to_string(code) + ")");
}

// The entry's bytes; none when there is no entry of ours to read (no folder,
// no file, or a link standing in its place).
base::Result<std::optional<std::string>> read_entry(os::Env& env, const fs::path& path) {
  // One byte more than the limit, so an entry of 65537 bytes can be told from one of exactly
  // 65536, which is still accepted.
  std::string text(kMaxEntryBytes + 1, '\0');
  auto got = env.read_file_into(path, text);
  if (!got) {
    const int code = got.error().code;
    if (code == ENOENT || code == ENOTDIR || code == ELOOP) return std::optional<std::string>();
    return setting_failed(code);
  }
  if (*got > kMaxEntryBytes) return setting_failed(kMoreDataCode);
  // Cuts off the unused zero bytes; with them the exact comparison in read_autostart_status would
  // fail.
  text.resize(*got);
  return std::optional<std::string>(std::move(text));
}

// A new sibling, flushed, then renamed over the entry.
base::Status write_entry(os::Env& env, const fs::path& path, std::string_view text) {
  if (auto made = env.create_directories(path.parent_path()); !made) return setting_failed(made.error().code);
  auto written = os::replace_file_atomically(env, path, text, {.mode = 0644, .folder_sync_required = false});
  if (!written) return setting_failed(written.error().code);
  return base::ok();
}

// An entry that is already gone counts as removed, so disabling twice succeeds.
base::Status remove_entry(os::Env& env, const fs::path& path) {
  auto removed = env.remove(path);
  if (!removed && removed.error().code != ENOENT && removed.error().code != ENOTDIR)
    return setting_failed(removed.error().code);
  return base::ok();
}

base::Result<fs::path> running_executable(const os::Env& env) {
  auto path = env.executable_path();
  if (!path) return base::fail("Cannot locate application");
  return *path;
}

// The item is null until sync_autostart_menu_item has stored one, and a refused check mark does
// not fail the command.
void set_check_mark(const std::shared_ptr<TrayCheckItem>& item, bool checked) {
  if (item) base::ignore_result(item->set_checked(checked), "tray decoration only");
}

}  // namespace

base::Result<std::string> autostart_command_line(const fs::path& executable) {
  const std::string& text = executable.native();
  if (!base::is_valid_utf8(text)) return base::fail("Unsupported executable path");
  if (!executable.is_absolute() || text.find('"') != std::string::npos) return base::fail("Invalid executable path");
  if (base::holds_control_character(text)) return base::fail("Invalid executable path");
  // Inside a quoted argument "`", "$" and "\" take a backslash, "%" is
  // doubled as no field code, and then every backslash is escaped once more
  // for the string value itself.
  std::string quoted;
  // Example: /opt/a$b/50% becomes "/opt/a\\$b/50%%" with two backslashes before the dollar sign,
  // and one backslash in the path becomes four. A double quote needs no case here because it was
  // refused above.
  for (char c : text) {
    if (c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return "\"" + quoted + "\" --autostart";
}

std::string autostart_entry_text(std::string_view command_line) {
  std::string text = "[Desktop Entry]\nType=Application\nName=PlovArix\nExec=";
  text += command_line;
  text += "\n";
  return text;
}

base::Result<fs::path> autostart_entry_path(const os::Env& env) {
  auto config = env.config_home_dir();
  if (!config) return setting_failed(ENOENT);
  return *config / "autostart" / (std::string(kAutostartEntryName) + ".desktop");
}

// Takes no lock itself, so the functions below can call it from inside with_lock. The executable
// is checked first: without a usable path there is no text to compare with, and that is an error
// rather than "disabled".
base::Result<AutostartStatus> read_autostart_status(os::Env& env) {
  auto executable = running_executable(env);
  if (!executable) return base::fail(executable.error());
  auto command_line = autostart_command_line(*executable);
  if (!command_line) return base::fail(command_line.error());
  AutostartStatus status{.supported = true, .enabled = false};
  auto path = autostart_entry_path(env);
  if (!path) return status;  // no configuration folder: nothing is registered
  auto entry = read_entry(env, *path);
  if (!entry) return base::fail(entry.error());
  status.enabled = entry->has_value() && **entry == autostart_entry_text(*command_line);
  return status;
}

base::Result<AutostartStatus> set_autostart(os::Env& env, AutostartState& state, bool enabled,
                                            AutostartEvents& events) {
  return state.with_lock([&](std::shared_ptr<TrayCheckItem>& item) -> base::Result<AutostartStatus> {
    auto executable = running_executable(env);
    if (!executable) return base::fail(executable.error());
    // Checked for disabling too, so neither direction goes ahead when the executable is not a
    // regular file.
    auto info = env.file_info(*executable, os::Follow::Yes);
    if (!info || info->kind != os::FileKind::Regular) return base::fail("Application executable missing");
    auto command_line = autostart_command_line(*executable);
    if (!command_line) return base::fail(command_line.error());
    auto path = autostart_entry_path(env);
    // Unlike in read_autostart_status, a missing configuration folder is an error here, even when
    // disabling.
    if (!path) return base::fail(path.error());
    auto changed =
        enabled ? write_entry(env, *path, autostart_entry_text(*command_line)) : remove_entry(env, *path);
    if (!changed) return base::fail(changed.error());
    auto status = read_autostart_status(env);
    if (!status) return status;
    // Catches a write or removal that reported success but left the file in another state; the
    // check mark and the event are then left out.
    if (status->enabled != enabled) return base::fail("Startup setting was not applied");
    set_check_mark(item, status->enabled);
    events.autostart_changed(*status);
    return status;
  });
}

base::Result<AutostartStatus> get_autostart(os::Env& env, AutostartState& state) {
  return state.with_lock([&](std::shared_ptr<TrayCheckItem>& item) -> base::Result<AutostartStatus> {
    auto status = read_autostart_status(env);
    if (!status) return status;
    set_check_mark(item, status->enabled);
    return status;
  });
}

void toggle_autostart_from_tray(os::Env& env, AutostartState& state, AutostartEvents& events) {
  auto current = get_autostart(env, state);
  // A failed read is passed on as the result, so both kinds of failure reach the same announcement
  // below.
  auto changed = current ? set_autostart(env, state, !current->enabled, events) : current;
  if (changed) return;
  events.autostart_failed();
  base::log::warn(kLogTarget, "Unable to update Windows startup setting");
}

base::Status sync_autostart_menu_item(os::Env& env, AutostartState& state, std::shared_ptr<TrayCheckItem> item) {
  return state.with_lock([&](std::shared_ptr<TrayCheckItem>& stored) -> base::Status {
    auto status = read_autostart_status(env);
    if (!status) return base::fail(status.error());
    // The item is stored only after it took both settings; on failure the previously stored item
    // stays.
    if (!item || !item->set_checked(status->enabled) || !item->set_enabled(status->supported))
      return base::fail("Cannot update startup menu");
    stored = std::move(item);
    return base::ok();
  });
}

}  // namespace native_runtime::core::autostart
