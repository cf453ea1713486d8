/*
 * Keeps the switch in a file and carries a change of it over to the shortcut owners. The flag is
 * stored before any owner is called, because an owner's start registers only while the stored flag
 * is on. A removal that fails rolls the whole change back.
 */
#include "native_runtime/shortcuts/enabled_flag.h"

#include <filesystem>

#include "native_runtime/core/data_folder/data_folder.h"
#include "os/env.h"
#include "os/files.h"
#include "payload/read.h"

namespace native_runtime::shortcuts {
namespace {

void start_all(std::span<const ShortcutOwner> owners) {
  for (const auto& owner : owners) {
    if (owner.start) owner.start();
  }
}

}  // namespace

bool read_enabled_flag_text(std::string_view text) {
  // "false" gives false, while "0" or "no" is not a JSON boolean and gives true.
  auto value = payload::from_text<bool>(text);
  return value ? *value : true;
}

bool global_shortcuts_enabled(os::Env& env) {
  auto folder = core::data_folder::product_data_dir(env);
  if (!folder) return true;
  auto text = env.read_file(*folder / kGlobalShortcutsFile);
  if (!text) return true;
  return read_enabled_flag_text(*text);
}

base::Status store_global_shortcuts_enabled(os::Env& env, bool value) {
  auto folder = core::data_folder::product_data_dir(env);
  if (!folder) return base::fail(folder.error());
  if (auto made = env.create_directories(*folder); !made) return base::fail(made.error().text());
  // Replaced through a temporary sibling, so a crash never leaves half a flag.
  if (auto written = os::replace_file_atomically(env, *folder / kGlobalShortcutsFile, value ? "true" : "false");
      !written)
    return base::fail(written.error().text());
  return base::ok();
}

base::Status check_global_shortcut(std::string_view caller, ShortcutService& service, std::string_view text) {
  if (caller != kMainWebview) return base::fail(std::string(kUnavailable));
  return probe_shortcut_available(service, text);
}

base::Result<bool> set_global_shortcuts_enabled(os::Env& env, std::string_view caller, bool value,
                                                std::span<const ShortcutOwner> owners,
                                                const std::function<void()>& announce) {
  if (caller != kMainWebview) return base::fail(std::string(kUnavailable));
  // An unchanged value writes nothing, calls no owner and announces nothing. As a missing file
  // reads as on, switching on without one leaves it missing.
  if (value == global_shortcuts_enabled(env)) return value;
  if (auto stored = store_global_shortcuts_enabled(env, value); !stored) return base::fail(stored.error());
  if (value) {
    start_all(owners);
    if (announce) announce();
    return true;
  }
  for (const auto& owner : owners) {
    if (!owner.remove) continue;
    if (auto removed = owner.remove(); !removed) {
      // The flag has to be on again before the owners start, or they would register nothing. If
      // the second of three owners fails, the first was already removed and gets its shortcut back
      // here; start is called on the other two as well. The removal's error is returned even when
      // this write fails.
      base::ignore_result(store_global_shortcuts_enabled(env, true), "undoing; the failure is returned");
      start_all(owners);
      return base::fail(removed.error());
    }
  }
  if (announce) announce();
  return false;
}

}  // namespace native_runtime::shortcuts
