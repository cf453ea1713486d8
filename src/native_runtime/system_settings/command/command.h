#pragma once
// The system settings service behind the settings page: every request runs
// under one process-wide lock, performs at most one change and answers with
// the whole state read afterwards, or with one bare code and never a partial
// state. A holder that failed leaves the lock broken, and every later
// request answers "unavailable".
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "native_runtime/system_settings/display/display.h"
#include "native_runtime/system_settings/power/power.h"
#include "native_runtime/system_settings/records/records.h"

namespace os {
class Env;
}

namespace native_runtime::system_settings {

inline constexpr std::string_view kForbidden = "forbidden";
inline constexpr std::string_view kInvalid = "invalid";
inline constexpr std::string_view kUnavailable = "unavailable";
inline constexpr std::string_view kWrite = "write";
inline constexpr std::string_view kBusy = "busy";

// The label of the only window the command serves.
inline constexpr std::string_view kMainWindow = "main";

// The bounds the command checks before any thread change; the code, or none.
std::optional<std::string_view> precheck(const Request& request);

// A sound server level in percent of its 100 % level: rounded half away from
// zero, clamped to 0..255.
std::uint32_t percent_of_level(double level);
std::uint32_t level_of_percent(std::uint32_t percent);

// Every read of the state; none fails as a whole.
Settings read_system_settings(const os::Env& env, KeepAwakeSlot& keep_awake, DisplayPreviewSlot& display_preview);

// Channel `side` (0 left, 1 right) of the default playback device to
// `percent`; fails unless `device` still names that device byte for byte and
// it has exactly two channels.
base::Status set_channel_volume(const os::Env& env, std::string_view device, std::uint32_t side,
                                std::uint8_t percent);

class SystemSettings {
 public:
  // What a test runs at two points of every dispatch (the seam
  // "system-settings.dispatch-hooks"); none in the program.
  struct Hooks {
    // Called as each dispatch starts, before the lock.
    std::function<void()> on_dispatch;
    // Called with the lock held, before the action.
    std::function<void()> inside_lock;
  };

  // `env` must outlive the service.
  explicit SystemSettings(os::Env& env);
  SystemSettings(const SystemSettings&) = delete;
  SystemSettings& operator=(const SystemSettings&) = delete;

  // Blocking. The state after the action, or the action's code.
  base::Result<Settings> dispatch_system_settings(const Request& request);

  // The exit steps: a pending display preview reverted, then a running
  // keep-awake ended. Neither fails.
  void finish_display_preview();
  void stop_keep_awake();

 private:
  base::Status perform(const Request& request);
  Hooks hooks() const;

  os::Env& env_;
  base::PoisonableMutex settings_lock_{kUnavailable};
  // Taken only inside the settings lock, or alone (the exit step, the expiry).
  KeepAwakeSlot keep_awake_;
  DisplayPreviewSlot display_preview_;
};

}  // namespace native_runtime::system_settings
