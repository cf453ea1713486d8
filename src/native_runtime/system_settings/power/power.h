#pragma once
// The power side of the settings page.
//
// Schemes are the profiles of the power-profiles daemon, each with a fixed
// identifier: the three standard ones take those of the three standard power
// plans, any other profile one derived from its name, so that it still
// round-trips. Without a daemon the machine has one implicit "balanced" plan.
//
// Timeouts are the desktop's own settings keys: the screen's idle delay (one
// key for both power sources) and the settings daemon's sleep timeouts; 0
// means never. Battery values exist only where UPower lists a system battery.
//
// The keep-awake is a logind block inhibitor on sleep and idle, with the
// screen kept on too when asked; it ends at its deadline on the Env's
// monotonic clock, when stopped, or when replaced.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "native_runtime/system_settings/records/records.h"
#include "os/fd.h"
#include "os/power/power.h"

namespace os {
class Env;
}

namespace native_runtime::system_settings {

inline constexpr std::string_view kBalancedSchemeId = "381B4222-F694-41F0-9685-FF5BB260DF2E";

struct PowerScheme {
  std::string id;       // identifier text
  std::string name;     // the profile's name as the daemon gives it
  std::string profile;  // what the daemon is told
};

struct PowerSchemes {
  std::vector<PowerScheme> schemes;
  std::string active_id;
  // The daemon that answered; none for the implicit plan.
  std::optional<os::power::PowerProfiles> daemon;
};

// The identifier of a profile: fixed for the standard three, else a
// version-5 UUID of its name.
std::string scheme_id_of_profile(std::string_view profile);

// Fails ("unavailable") only when a daemon answered with something unreadable.
base::Result<PowerSchemes> enumerate_power_schemes(const os::Env& env);
// "write" when the daemon refuses; the implicit plan needs no call.
base::Status set_active_power_scheme(const os::Env& env, const PowerSchemes& schemes, const PowerScheme& scheme);

PowerTimeouts read_power_timeouts(const os::Env& env);
// "unavailable" when the current value cannot be read (every battery value
// without a battery), "write" above a day or when the write is refused.
base::Status write_power_timeout(const os::Env& env, TimeoutSetting setting, std::uint32_t seconds);

inline constexpr std::uint32_t kMaxTimeoutSeconds = 86400;

// The one keep-awake of the process. The slot lives in shared state, so an
// expiry task that wakes after the service has gone does nothing.
class KeepAwakeSlot {
 public:
  // `env` must outlive the slot.
  explicit KeepAwakeSlot(os::Env& env);
  ~KeepAwakeSlot();
  KeepAwakeSlot(const KeepAwakeSlot&) = delete;
  KeepAwakeSlot& operator=(const KeepAwakeSlot&) = delete;

  // "invalid" for minutes other than 30, 60 or 120; "write" when the
  // inhibitor or the screen step fails; "unavailable" with a broken lock.
  base::Status start_keep_awake(std::uint32_t minutes, bool screen);
  // Never fails.
  void stop_keep_awake();
  // None when nothing runs; ends a keep-awake whose deadline has passed.
  std::optional<AwakeState> read_keep_awake_state();

 private:
  struct Shared;
  // Ends the keep-awake it was started for, and only that one.
  static void keep_awake_expiry_task(const std::weak_ptr<Shared>& slot, std::uint64_t deadline_ms);
  std::shared_ptr<Shared> shared_;
};

}  // namespace native_runtime::system_settings
