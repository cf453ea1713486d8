/*
 * Carries out settings requests one at a time. A dispatch takes the settings lock, lets `perform`
 * pick the action by the request's type, and reads the full state for the answer within the same
 * hold of the lock. Failed audio and pointer writes are reduced to the write code, while power,
 * keep-awake and preview actions return their own status.
 */
#include "native_runtime/system_settings/command/command.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/seams.h"
#include "base/strings.h"
#include "os/audio/playback.h"
#include "os/input_settings/input_settings.h"

namespace native_runtime::system_settings {
namespace {

constexpr std::size_t kSchemeIdLength = 36;
constexpr std::uint32_t kMaxDoubleClickMs = 5000;
constexpr std::uint32_t kMaxWheelLines = 100;

std::unexpected<std::string> code(std::string_view c) { return base::fail(std::string(c)); }

base::Seam<SystemSettings::Hooks> dispatch_hooks{"system-settings.dispatch-hooks", {}};

// Every channel scaled so that the loudest reaches `level`: the balance stays.
std::vector<std::uint32_t> scaled_levels(const std::vector<std::uint32_t>& volumes, std::uint32_t level) {
  // Zero covers both a device without channels and one with all channels silent; the early return
  // below keeps it from becoming a divisor.
  const std::uint32_t loudest = volumes.empty() ? 0 : *std::max_element(volumes.begin(), volumes.end());
  // Prefilled because silent channels have no balance to scale: each of them simply gets `level`.
  std::vector<std::uint32_t> out(volumes.size(), level);
  if (loudest == 0) return out;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    // Volumes 40 and 80 with level 60 become 30 and 60, so the two to one ratio is kept.
    out[i] = static_cast<std::uint32_t>(std::llround(static_cast<double>(volumes[i]) * level / loudest));
  }
  return out;
}

base::Status set_master_volume(const os::Env& env, std::uint8_t percent) {
  auto playback = os::audio::DefaultPlayback::open(env);
  if (!playback) return std::unexpected(playback.error());
  return playback->set_volumes(scaled_levels(playback->device().volumes, level_of_percent(percent)));
}

bool same_scheme_id(std::string_view a, std::string_view b) {
  // Ids match regardless of ASCII case; differing lengths are settled before any lowercase copy is
  // made.
  return a.size() == b.size() && base::ascii_lower(a) == base::ascii_lower(b);
}

base::Status activate_scheme(const os::Env& env, std::string_view id) {
  auto schemes = enumerate_power_schemes(env);
  // The codes tell the cases apart: unavailable when the schemes cannot be listed, write when the
  // switch is refused, invalid when no scheme has this id.
  if (!schemes) return code(kUnavailable);
  for (const auto& scheme : schemes->schemes) {
    if (!same_scheme_id(scheme.id, id)) continue;
    // Passes the scheme found in the list, so the caller's spelling of the id goes no further than
    // the comparison.
    if (!set_active_power_scheme(env, *schemes, scheme)) return code(kWrite);
    return base::ok();
  }
  return code(kInvalid);
}

base::Status change_timeout(const os::Env& env, const request::Timeout& r) {
  auto schemes = enumerate_power_schemes(env);
  // Only the active scheme's timeouts can be changed.
  if (!schemes || !same_scheme_id(schemes->active_id, r.plan)) return code(kUnavailable);
  // The status goes back as it is, without being reduced to the write code.
  return write_power_timeout(env, r.setting, r.seconds);
}

base::Status set_mute(const os::Env& env, bool muted) {
  auto playback = os::audio::DefaultPlayback::open(env);
  if (!playback) return std::unexpected(playback.error());
  return playback->set_mute(muted);
}

}  // namespace

// Covers just three request types and lets the others through; `perform` checks these bounds again
// along with the rest, so it does not rely on this having run.
std::optional<std::string_view> precheck(const Request& request) {
  if (const auto* v = std::get_if<request::Volume>(&request); v && v->value > 100) return kInvalid;
  if (const auto* m = std::get_if<request::MouseSpeed>(&request); m && (m->value < 1 || m->value > 20)) return kInvalid;
  if (const auto* p = std::get_if<request::PowerPlan>(&request); p && p->id.size() != kSchemeIdLength) return kInvalid;
  return std::nullopt;
}

base::Status set_channel_volume(const os::Env& env, std::string_view device, std::uint32_t side,
                                std::uint8_t percent) {
  auto playback = os::audio::DefaultPlayback::open(env);
  if (!playback) return std::unexpected(playback.error());
  const auto& current = playback->device();
  // The default device can change after the caller read its name, and the new one must not receive
  // a volume meant for the old.
  if (current.name != device) return base::fail("the default playback device changed");
  // `side` indexes the two volumes below, so it has to be 0 or 1.
  if (current.volumes.size() != 2 || side > 1) return base::fail("the default playback device is not stereo");
  // Starting from the raw levels leaves the other channel exactly as it was, with no rounding
  // through a percentage.
  std::vector<std::uint32_t> volumes = current.volumes;
  volumes[side] = level_of_percent(percent);
  return playback->set_volumes(volumes);
}

SystemSettings::SystemSettings(os::Env& env) : env_(env), keep_awake_(env), display_preview_(env) {}

void SystemSettings::finish_display_preview() {
  // No number means whichever preview is pending, and false means revert it. This goes straight to
  // the slot without taking the settings lock.
  base::ignore_result(display_preview_.finish_display_preview(std::nullopt, false),
                      "at exit a refused revert has nobody to tell");
}

void SystemSettings::stop_keep_awake() { keep_awake_.stop_keep_awake(); }

SystemSettings::Hooks SystemSettings::hooks() const { return dispatch_hooks.get(); }

base::Result<Settings> SystemSettings::dispatch_system_settings(const Request& request) {
  // Fetched once, so both hook points of a dispatch use the same set.
  const Hooks hooks = this->hooks();
  if (hooks.on_dispatch) hooks.on_dispatch();
  // Holding the lock over both the action and the read keeps another dispatch's change from
  // slipping in between them.
  return settings_lock_.with_lock([&]() -> base::Result<Settings> {
    if (hooks.inside_lock) hooks.inside_lock();
    if (auto done = perform(request); !done) return std::unexpected(done.error());
    return read_system_settings(env_, keep_awake_, display_preview_);
  });
}

// The action of one request; the state is read only after a success.
base::Status SystemSettings::perform(const Request& request) {
  const os::Env& env = env_;
  // Replaces a detailed error, such as the text about a changed playback device, with the bare
  // write code.
  auto written = [](base::Status s) -> base::Status {
    if (s) return base::ok();
    return code(kWrite);
  };
  return std::visit(
      [&](const auto& r) -> base::Status {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, request::Read>) {
          return base::ok();
        } else if constexpr (std::is_same_v<R, request::Volume>) {
          if (r.value > 100) return code(kInvalid);
          return written(set_master_volume(env, r.value));
        } else if constexpr (std::is_same_v<R, request::Mute>) {
          return written(set_mute(env, r.value));
        } else if constexpr (std::is_same_v<R, request::MouseSpeed>) {
          if (r.value < 1 || r.value > 20) return code(kInvalid);
          return written(os::input_settings::write_pointer_speed(env, r.value));
        } else if constexpr (std::is_same_v<R, request::Transparency>) {
          // The Linux desktops keep no such switch.
          return code(kWrite);
        } else if constexpr (std::is_same_v<R, request::DoubleClick>) {
          if (r.value < 1 || r.value > kMaxDoubleClickMs) return code(kInvalid);
          return written(os::input_settings::write_double_click_time(env, r.value));
        } else if constexpr (std::is_same_v<R, request::Wheel>) {
          // The page scroll value is exempt from the line limit. The check only decides which code
          // is returned, since an accepted value ends in the write code too.
          if (r.value > kMaxWheelLines && r.value != kWheelPageScroll) return code(kInvalid);
          // No desktop-wide wheel setting on Linux.
          return code(kWrite);
        } else if constexpr (std::is_same_v<R, request::Channel>) {
          // Bad bounds answer invalid here; a changed or non-stereo device is found later and
          // answers write.
          if (r.side > 1 || r.value > 100) return code(kInvalid);
          return written(set_channel_volume(env, r.device, r.side, r.value));
        } else if constexpr (std::is_same_v<R, request::PowerPlan>) {
          if (r.id.size() != kSchemeIdLength) return code(kInvalid);
          // Not wrapped in `written`, which would turn the invalid and unavailable codes into
          // write.
          return activate_scheme(env, r.id);
        } else if constexpr (std::is_same_v<R, request::Timeout>) {
          return change_timeout(env, r);
        } else if constexpr (std::is_same_v<R, request::StartAwake>) {
          return keep_awake_.start_keep_awake(r.minutes, r.screen);
        } else if constexpr (std::is_same_v<R, request::StopAwake>) {
          keep_awake_.stop_keep_awake();
          return base::ok();
        } else if constexpr (std::is_same_v<R, request::PreviewDisplay>) {
          // The slot's own codes pass through, so a caller can tell a pending preview (busy) from
          // a refused change.
          return display_preview_.preview_display_mode(r.display, r.mode);
        } else {
          // A request type added to the variant without a branch of its own stops the build here
          // instead of being handled as a finished preview.
          static_assert(std::is_same_v<R, request::FinishDisplay>);
          return display_preview_.finish_display_preview(r.id, r.keep);
        }
      },
      request);
}

}  // namespace native_runtime::system_settings
