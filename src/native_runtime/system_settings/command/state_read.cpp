// The settings state: each source read on its own, a failing one left null.
#include <algorithm>
#include <cmath>

#include "native_runtime/system_settings/command/command.h"
#include "os/audio/playback.h"
#include "os/input_settings/input_settings.h"

namespace native_runtime::system_settings {

std::uint32_t percent_of_level(double level) {
  const double percent = level * 100.0 / os::audio::kVolumeNorm;
  if (std::isnan(percent)) return 0;
  return static_cast<std::uint32_t>(std::clamp(std::round(percent), 0.0, 255.0));
}

std::uint32_t level_of_percent(std::uint32_t percent) {
  return static_cast<std::uint32_t>(std::llround(static_cast<double>(percent) * os::audio::kVolumeNorm / 100.0));
}

Settings read_system_settings(const os::Env& env, KeepAwakeSlot& keep_awake, DisplayPreviewSlot& display_preview) {
  Settings s;
  if (auto playback = os::audio::DefaultPlayback::open(env)) {
    const auto& volumes = playback->device().volumes;
    if (!volumes.empty()) {
      // The loudest channel is the master level, as the server's own tools show it.
      s.volume = percent_of_level(*std::max_element(volumes.begin(), volumes.end()));
      s.muted = playback->device().muted;
    }
  }
  // A second access, so that a failing balance leaves volume and mute standing.
  if (auto playback = os::audio::DefaultPlayback::open(env)) {
    const auto& device = playback->device();
    if (device.volumes.size() == 2) {
      s.balance = ChannelBalance{device.name, percent_of_level(device.volumes[0]), percent_of_level(device.volumes[1])};
    }
  }
  if (auto speed = os::input_settings::read_pointer_speed(env)) s.mouse_speed = *speed;
  // No desktop-wide transparency switch on Linux: null.
  if (auto schemes = enumerate_power_schemes(env)) {
    PowerState power;
    power.active = schemes->active_id;
    for (const auto& scheme : schemes->schemes) power.plans.push_back({scheme.id, scheme.name});
    power.timeouts = read_power_timeouts(env);
    s.power = std::move(power);
  }
  s.double_click = os::input_settings::read_double_click_time(env);
  // No desktop-wide wheel lines on Linux: null.
  s.awake = keep_awake.read_keep_awake_state();
  s.displays = read_displays(env);
  s.display_preview = display_preview.read_display_preview();
  return s;
}

}  // namespace native_runtime::system_settings
