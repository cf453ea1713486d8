/*
 * Reads and writes the screen and sleep timeouts as desktop settings keys. Each setting maps to a
 * schema, a key and a battery flag, and both directions go through that mapping. A battery setting
 * counts as missing when the machine has no system battery, and a write first reads the current
 * value to learn whether the setting exists.
 */
#include "native_runtime/system_settings/power/power.h"
#include "os/gsettings/gsettings.h"

namespace native_runtime::system_settings {
namespace {

struct TimeoutKey {
  const char* schema;
  const char* key;
  bool battery;  // a value of the battery side
};

// The screen's idle delay is one key for both power sources.
TimeoutKey key_of(TimeoutSetting setting) {
  static constexpr char kSession[] = "org.gnome.desktop.session";
  static constexpr char kPower[] = "org.gnome.settings-daemon.plugins.power";
  switch (setting) {
    case TimeoutSetting::ScreenAc:
      return {kSession, "idle-delay", false};
    case TimeoutSetting::SleepAc:
      return {kPower, "sleep-inactive-ac-timeout", false};
    case TimeoutSetting::ScreenDc:
      return {kSession, "idle-delay", true};
    case TimeoutSetting::SleepDc:
      return {kPower, "sleep-inactive-battery-timeout", true};
  }
  // Reached only by a value outside the enumerators; it falls back to the screen's idle delay.
  return {kSession, "idle-delay", false};
}

// nullopt covers a schema that does not open, a key that does not read and a value that does not
// fit.
std::optional<std::uint32_t> read_value(const os::Env& env, const TimeoutKey& key) {
  auto schema = os::gsettings::Schema::open(env, key.schema);
  if (!schema) return std::nullopt;
  auto value = schema->integer(key.key);
  // Checked before the cast, which would wrap: -1 would otherwise read as 4294967295.
  if (!value || *value < 0 || *value > 0xFFFFFFFFLL) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The battery side counts only where there is a battery.
std::optional<std::uint32_t> read_timeout(const os::Env& env, TimeoutSetting setting, bool battery) {
  const TimeoutKey key = key_of(setting);
  if (key.battery && !battery) return std::nullopt;
  return read_value(env, key);
}

}  // namespace

PowerTimeouts read_power_timeouts(const os::Env& env) {
  const bool battery = os::power::has_system_battery(env);
  // Filled by position, so the order must follow the members of PowerTimeouts.
  return PowerTimeouts{read_timeout(env, TimeoutSetting::ScreenAc, battery),
                       read_timeout(env, TimeoutSetting::SleepAc, battery),
                       read_timeout(env, TimeoutSetting::ScreenDc, battery),
                       read_timeout(env, TimeoutSetting::SleepDc, battery)};
}

base::Status write_power_timeout(const os::Env& env, TimeoutSetting setting, std::uint32_t seconds) {
  const TimeoutKey key = key_of(setting);
  // The battery is looked up only for battery settings; read_timeout ignores the flag for the
  // others.
  const bool battery = key.battery && os::power::has_system_battery(env);
  // Comes before the range check, so a missing setting answers "unavailable" even when the seconds
  // are too many.
  if (!read_timeout(env, setting, battery)) return base::fail("unavailable");
  // 86400 is still accepted, 86401 is not.
  if (seconds > kMaxTimeoutSeconds) return base::fail("write");
  auto schema = os::gsettings::Schema::open(env, key.schema);
  // Both screen settings share one key, so writing either changes what both read.
  if (!schema || !schema->set_integer(key.key, seconds)) return base::fail("write");
  // The desktop applies its keys at once: nothing to activate again.
  return base::ok();
}

}  // namespace native_runtime::system_settings
