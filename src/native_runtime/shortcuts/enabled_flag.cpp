#include "native_runtime/shortcuts/enabled_flag.h"

#include <filesystem>
#include <system_error>

#include "native_runtime/core/data_folder/data_folder.h"
#include "os/files.h"
#include "os/process_env_shim.h"
#include "payload/read.h"

namespace native_runtime::shortcuts {
namespace {

namespace fs = std::filesystem;

void start_all(std::span<const ShortcutOwner> owners) {
  for (const auto& owner : owners) {
    if (owner.start) owner.start();
  }
}

}  // namespace

bool read_enabled_flag_text(std::string_view text) {
  auto value = payload::from_text<bool>(text);
  return value ? *value : true;
}

bool global_shortcuts_enabled() {
  auto folder = core::data_folder::product_data_dir();
  if (!folder) return true;
  auto text = os::read_file_no_follow(*folder / kGlobalShortcutsFile);
  if (!text) return true;
  return read_enabled_flag_text(*text);
}

base::Status store_global_shortcuts_enabled(bool value) {
  auto folder = core::data_folder::product_data_dir();
  if (!folder) return base::fail(folder.error());
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return base::fail(base::os_error_text(error.value()));
  // Replaced through a temporary sibling, so a crash never leaves half a flag.
  return os::replace_file_atomically(*folder / kGlobalShortcutsFile, value ? "true" : "false");
}

base::Status check_global_shortcut(std::string_view caller, ShortcutService& service, std::string_view text) {
  if (caller != kMainWebview) return base::fail(std::string(kUnavailable));
  return probe_shortcut_available(service, text);
}

base::Result<bool> set_global_shortcuts_enabled(std::string_view caller, bool value,
                                                std::span<const ShortcutOwner> owners,
                                                const std::function<void()>& announce) {
  if (caller != kMainWebview) return base::fail(std::string(kUnavailable));
  if (value == global_shortcuts_enabled()) return value;
  if (auto stored = store_global_shortcuts_enabled(value); !stored) return base::fail(stored.error());
  if (value) {
    start_all(owners);
    if (announce) announce();
    return true;
  }
  for (const auto& owner : owners) {
    if (!owner.remove) continue;
    if (auto removed = owner.remove(); !removed) {
      (void)store_global_shortcuts_enabled(true);
      start_all(owners);
      return base::fail(removed.error());
    }
  }
  if (announce) announce();
  return false;
}

}  // namespace native_runtime::shortcuts
