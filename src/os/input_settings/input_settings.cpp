/*
 * Reads and writes the pointer speed through the X server and the double-click time through
 * GSettings. Both speed functions open their own X connection through open_pointers, which
 * resolves the atoms and collects the slave pointers whose speed property reads as a float. The
 * reader falls back to the core pointer control when no such device answers. The writer sets the
 * devices, then the core control, then the desktop's copy, and stops at the first X refusal, so
 * devices already set keep the new value.
 */
#include "os/input_settings/input_settings.h"

#include <xcb/xinput.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "os/env.h"
#include "os/gsettings/gsettings.h"
#include "os/x11_connection.h"

namespace os::input_settings {
namespace {

constexpr std::string_view kLogTarget = "os::input_settings";
constexpr char kMouseSchema[] = "org.gnome.desktop.peripherals.mouse";
constexpr char kAccelSpeed[] = "libinput Accel Speed";
constexpr std::uint16_t kSpeedDenominator = 5;

// NaN would pass through round and clamp, and casting it to an integer is undefined, so it and the
// infinities answer 1. Rounding comes before clamping: 14.6 gives 15, 0.3 gives 1, 37 gives 20.
std::uint8_t clamp_speed(double value) {
  if (!std::isfinite(value)) return 1;
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 1.0, 20.0));
}

// Inverse of value * 10 + 10 in read_pointer_speed: speed 1 gives -0.9, 10 gives 0 and 20 gives 1.
// A device at -1 computes to 0 there and is clamped to 1.
double accel_speed_of(std::uint8_t speed) { return (static_cast<double>(speed) - 10.0) / 10.0; }

struct Pointers {
  X11Connection x;
  xcb_atom_t accel_speed = XCB_ATOM_NONE;
  xcb_atom_t float_type = XCB_ATOM_NONE;
  // Devices carrying the libinput speed property, in the server's order.
  std::vector<xcb_input_device_id_t> libinput;
};

// Doubles as the test for the property: open_pointers lists a device only when this returns a
// value. Asking for any type makes the server report the real one, which must be a 32-bit FLOAT
// with at least one item.
std::optional<float> read_accel_speed(const Pointers& p, xcb_input_device_id_t device) {
  auto reply = p.x.reply(xcb_input_xi_get_property_reply,
                         xcb_input_xi_get_property(p.x.get(), device, 0, p.accel_speed, XCB_ATOM_ANY, 0, 1));
  if (!reply) return std::nullopt;
  const auto& r = **reply;
  if (r.type != p.float_type || r.format != 32 || r.num_items < 1) return std::nullopt;
  float value = 0;
  std::memcpy(&value, xcb_input_xi_get_property_items(&r), sizeof value);
  return value;
}

std::optional<Pointers> open_pointers(const Env& env) {
  auto x = X11Connection::open(env.variable("DISPLAY"));
  if (!x) return std::nullopt;
  Pointers p{std::move(*x), XCB_ATOM_NONE, XCB_ATOM_NONE, {}};
  p.accel_speed = p.x.atom(kAccelSpeed);
  p.float_type = p.x.atom("FLOAT");
  // From here on a failure returns p with an empty list instead of none: the display is there, so
  // the callers can still use the core pointer control.
  if (p.accel_speed == XCB_ATOM_NONE || p.float_type == XCB_ATOM_NONE || !p.x.has_extension(xcb_input_id)) return p;
  // XInput 2 answers a client only after it has said which version it speaks.
  auto version = p.x.reply(xcb_input_xi_query_version_reply, xcb_input_xi_query_version(p.x.get(), 2, 0));
  if (!version) return p;
  auto devices = p.x.reply(xcb_input_xi_query_device_reply, xcb_input_xi_query_device(p.x.get(), XCB_INPUT_DEVICE_ALL));
  if (!devices) return p;
  // The iterator points into the reply's memory, so `devices` has to outlive the loop.
  for (auto it = xcb_input_xi_query_device_infos_iterator(devices->get()); it.rem; xcb_input_xi_device_info_next(&it)) {
    if (it.data->type != XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER) continue;
    if (read_accel_speed(p, it.data->deviceid)) p.libinput.push_back(it.data->deviceid);
  }
  return p;
}

}  // namespace

std::optional<std::uint8_t> read_pointer_speed(const Env& env) {
  auto p = open_pointers(env);
  if (!p) return std::nullopt;
  for (auto device : p->libinput) {
    // The first device that answers decides; one that has gone since the listing is passed over. A
    // value of 0.5 reads as 15.
    if (auto value = read_accel_speed(*p, device)) return clamp_speed(*value * 10.0 + 10.0);
  }
  auto control = p->x.reply(xcb_get_pointer_control_reply, xcb_get_pointer_control(p->x.get()));
  if (!control) return std::nullopt;
  const auto& c = **control;
  if (c.acceleration_denominator == 0) return std::nullopt;
  return clamp_speed(5.0 * c.acceleration_numerator / c.acceleration_denominator);
}

base::Status write_pointer_speed(const Env& env, std::uint8_t speed) {
  if (speed < 1 || speed > 20) return base::fail("pointer speed out of range");
  auto p = open_pointers(env);
  if (!p) return base::fail("no display");
  const float value = static_cast<float>(accel_speed_of(speed));
  // The property request takes raw 32-bit units, so the float's bit pattern is copied, not
  // converted to an integer.
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (auto device : p->libinput) {
    auto error = p->x.check(xcb_input_xi_change_property_checked(p->x.get(), device, XCB_PROP_MODE_REPLACE, 32,
                                                                 p->accel_speed, p->float_type, 1, &bits));
    if (error) return base::fail("the X server refused the pointer speed");
  }
  auto control = p->x.reply(xcb_get_pointer_control_reply, xcb_get_pointer_control(p->x.get()));
  if (!control) return base::fail("no pointer control");
  // The final 1 and 0 apply the acceleration and leave the threshold alone. Speed 15 is sent as
  // 15/5, three times.
  auto error = p->x.check(xcb_change_pointer_control_checked(p->x.get(), speed, kSpeedDenominator,
                                                             static_cast<std::int16_t>((*control)->threshold), 1, 0));
  if (error) return base::fail("the X server refused the pointer acceleration");
  // The desktop's own copy; the X server already has the speed.
  if (auto schema = gsettings::Schema::open(env, kMouseSchema)) {
    // A refusal is only logged and the call still succeeds; a missing schema is passed over
    // without a message.
    if (auto mirrored = schema->set_real("speed", accel_speed_of(speed)); !mirrored) {
      base::log::warn(kLogTarget, "the desktop's pointer speed was not updated: " + mirrored.error());
    }
  }
  return base::ok();
}

std::uint32_t read_double_click_time(const Env& env) {
  auto schema = gsettings::Schema::open(env, kMouseSchema);
  if (!schema) return kDefaultDoubleClickMs;
  auto value = schema->integer("double-click");
  // Checked before the cast, which would turn -1 into 4294967295. Zero is accepted as it stands.
  if (!value || *value < 0 || *value > 0xFFFFFFFFLL) return kDefaultDoubleClickMs;
  return static_cast<std::uint32_t>(*value);
}

base::Status write_double_click_time(const Env& env, std::uint32_t milliseconds) {
  auto schema = gsettings::Schema::open(env, kMouseSchema);
  if (!schema) return base::fail("no desktop mouse settings");
  return schema->set_integer("double-click", milliseconds);
}

}  // namespace os::input_settings
