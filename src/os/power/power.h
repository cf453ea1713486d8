#pragma once
// The machine's power services on the system bus of the Env
// ($DBUS_SYSTEM_BUS_ADDRESS, else the standard socket): the power profiles
// of power-profiles-daemon, the batteries UPower knows, and logind's
// inhibitors. Every call is bounded.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/fd.h"

namespace os {
class Env;
}

namespace os::power {

inline constexpr std::chrono::milliseconds kCallTimeout{5000};

std::string system_bus_address(const Env& env);

struct PowerProfiles {
  std::vector<std::string> profiles;  // in the daemon's order
  std::string active;
  // The daemon's bus name (the older one, or the one under UPower's name).
  std::string service;
};

// None when no profiles daemon is on the bus (or there is no bus); a failure
// when one answered with something unreadable.
base::Result<std::optional<PowerProfiles>> read_power_profiles(const Env& env);
base::Status set_active_profile(const Env& env, const PowerProfiles& daemon, std::string_view profile);

// Whether UPower lists a battery that powers the system; false without UPower.
bool has_system_battery(const Env& env);

// One device as UPower describes it (the properties the hardware page
// reads; each left at 0 or "" when UPower leaves it out).
struct UPowerDevice {
  std::string native_path;
  std::string model;
  std::uint32_t type = 0;  // 2: a battery
  bool power_supply = false;
  std::uint32_t state = 0;
  std::uint32_t warning_level = 0;
  double percentage = 0;
  std::int64_t time_to_empty = 0;  // seconds
  double energy_full_design = 0;   // Wh
  double energy_full = 0;          // Wh
};

// UPower's devices in its order; none when UPower does not answer.
std::optional<std::vector<UPowerDevice>> read_upower_devices(const Env& env);

// A logind inhibitor: held while the descriptor is open.
base::Result<UniqueFd> inhibit(const Env& env, std::string_view what, std::string_view who, std::string_view why,
                               std::string_view mode);

// The screen kept on for as long as the object lives: the X screensaver of
// the Env's DISPLAY suspended on a connection of its own, and, when a
// service owns org.freedesktop.ScreenSaver on the session bus, its
// inhibition too (that one is best effort).
class ScreenKeptOn {
 public:
  static base::Result<ScreenKeptOn> start(const Env& env, std::string_view application, std::string_view reason);
  ScreenKeptOn(ScreenKeptOn&&) noexcept;
  ScreenKeptOn& operator=(ScreenKeptOn&&) noexcept;
  ~ScreenKeptOn();

 private:
  struct State;
  explicit ScreenKeptOn(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace os::power
