#pragma once
// Start at login: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/PlovArixDesktop.desktop that runs the program
// with "--autostart". The entry is the only record of the setting; it reads
// as enabled only when it is exactly the entry this program writes for the
// running executable, so one edited by hand, or one for another path, reads
// as disabled (and enabling replaces it). The entry, its folder and the
// running executable come from the caller's Env.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::core::autostart {

inline constexpr std::string_view kAutostartEntryName = "PlovArixDesktop";
inline constexpr std::string_view kAutostartChangedEvent = "plovarix-autostart-changed";
inline constexpr std::string_view kAutostartErrorEvent = "plovarix-autostart-error";
// Longer entries are refused as the system refuses a value that does not fit
// its buffer (code 234).
inline constexpr std::size_t kMaxEntryBytes = 65536;

struct AutostartStatus {
  bool supported = false;
  bool enabled = false;
};

// The tray's "autostart-toggle" check item, implemented by the tray. Callable
// from the main thread and from command handlers.
class TrayCheckItem {
 public:
  virtual ~TrayCheckItem() = default;
  virtual base::Status set_checked(bool checked) = 0;
  virtual base::Status set_enabled(bool enabled) = 0;
};

// Where the changes are announced (to every window).
class AutostartEvents {
 public:
  virtual ~AutostartEvents() = default;
  // "plovarix-autostart-changed" with the status.
  virtual void autostart_changed(const AutostartStatus& status) = 0;
  // "plovarix-autostart-error" with a null payload.
  virtual void autostart_failed() = 0;
};

// Managed state: the lock every read and change holds from its first step to
// its last, and the tray item kept in step with the entry. It holds no copy
// of the setting.
class AutostartState {
 public:
  // Runs `work` under the lock with the stored item (may be null); fails with
  // "Startup setting unavailable" once a holder ended abnormally.
  template <class F>
  auto with_lock(F&& work) -> decltype(work(std::declval<std::shared_ptr<TrayCheckItem>&>())) {
    return lock_.with_lock([&] { return work(item_); });
  }

 private:
  base::PoisonableMutex lock_{"Startup setting unavailable"};
  std::shared_ptr<TrayCheckItem> item_;
};

// The Exec value: the executable's path in double quotes, one space and
// "--autostart", escaped as the Desktop Entry format requires. "Unsupported
// executable path" (not UTF-8), "Invalid executable path" (relative, or with a
// double quote or a control character).
base::Result<std::string> autostart_command_line(const std::filesystem::path& executable);

// The whole entry written for that Exec value.
std::string autostart_entry_text(std::string_view command_line);

// The entry's path; "Windows startup setting failed (2)" without a
// configuration folder.
base::Result<std::filesystem::path> autostart_entry_path(const os::Env& env);

// Supported is always true when the status could be read.
base::Result<AutostartStatus> read_autostart_status(os::Env& env);

// Bodies of `get_autostart` and `set_autostart`. Both move the stored tray
// item's check mark; a change is announced through `events`. The entry is
// replaced atomically ("Windows startup setting failed (errno)").
base::Result<AutostartStatus> get_autostart(os::Env& env, AutostartState& state);
base::Result<AutostartStatus> set_autostart(os::Env& env, AutostartState& state, bool enabled,
                                            AutostartEvents& events);

// The tray's handler of "autostart-toggle": reads, then writes the opposite
// (the lock is taken twice); a failure is announced and logged, never returned.
void toggle_autostart_from_tray(os::Env& env, AutostartState& state, AutostartEvents& events);

// Run once by the tray builder after it created the item: sets its check mark
// and availability and keeps it. "Cannot update startup menu" when the item
// refuses a change.
base::Status sync_autostart_menu_item(os::Env& env, AutostartState& state, std::shared_ptr<TrayCheckItem> item);

}  // namespace native_runtime::core::autostart

template <>
struct payload::RecordTraits<native_runtime::core::autostart::AutostartStatus> {
  using Status = native_runtime::core::autostart::AutostartStatus;
  static constexpr std::string_view name = "AutostartStatus";
  static constexpr auto fields =
      std::tuple{payload::field("supported", &Status::supported), payload::field("enabled", &Status::enabled)};
};
