/*
 * Talks over D-Bus to the power profiles daemon, UPower, logind and the session's screensaver
 * service, and over xcb to the X server. The one-shot functions each open a connection of their
 * own, make blocking calls on it and drop it on return; ScreenKeptOn keeps its connections
 * instead, because what it asks for is tied to them. Reading the profiles also records which
 * daemon answered, and changing the profile needs that record to reach the same daemon. Text and
 * numbers in replies are copied out before the GVariant that owns them is released.
 */
#include "os/power/power.h"
#include "os/power/session_brightness.h"
#include "os/power/system_bus.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <xcb/screensaver.h>

#include "os/env.h"
#include "os/file_manager.h"
#include "os/x11_connection.h"

namespace os::power {

using namespace bus;

namespace {

// What D-Bus needs to address one profiles daemon. The daemons differ only in these names, so the
// same calls serve each row of the table.
struct ProfilesService {
  const char* name;
  const char* path;
  const char* interface;
};
// The daemon's own name first (Debian 12 ships it), then the one newer daemons own.
constexpr ProfilesService kProfileServices[] = {
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles"},
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
     "org.freedesktop.UPower.PowerProfiles"},
};

// Returns a pointer into the static table, so it stays valid for the whole run; null when no row
// has that bus name.
const ProfilesService* service_named(std::string_view name) {
  for (const auto& s : kProfileServices)
    if (name == s.name) return &s;
  return nullptr;
}

}  // namespace

// Asks the services in table order and keeps the first that answers. With only the second daemon
// running, the query to net.hadess.PowerProfiles fails as absent, the loop moves on, and service
// becomes org.freedesktop.UPower.PowerProfiles.
base::Result<std::optional<PowerProfiles>> read_power_profiles(const Env& env) {
  auto bus = connect(system_bus_address(env));
  if (!bus) return std::optional<PowerProfiles>{};
  for (const auto& service : kProfileServices) {
    auto profiles = property(bus->get(), service.name, service.path, service.interface, "Profiles");
    if (!profiles) {
      // Only an absent service moves the search on. A timeout or a refused call means something is
      // wrong with a daemon that may well be there, so it is reported.
      if (profiles.error().absent) continue;
      return base::fail(profiles.error().text);
    }
    auto active = property(bus->get(), service.name, service.path, service.interface, "ActiveProfile");
    // The daemon has already answered for Profiles, so here even an absent error is a failure and
    // the next service is not tried.
    if (!active) return base::fail(active.error().text);
    // property() accepts a value of whatever type, while the string getter and the dictionary
    // lookups below need exactly these types.
    if (!g_variant_is_of_type(profiles->get(), G_VARIANT_TYPE("aa{sv}")) ||
        !g_variant_is_of_type(active->get(), G_VARIANT_TYPE_STRING)) {
      return base::fail("the power profiles daemon answered in another form");
    }
    PowerProfiles out;
    out.service = service.name;
    out.active = g_variant_get_string(active->get(), nullptr);
    GVariantIter it;
    g_variant_iter_init(&it, profiles->get());
    while (GVariant* entry = g_variant_iter_next_value(&it)) {
      const gchar* name = nullptr;
      // "&s" lends a pointer into entry, so the name has to be copied before the unref. Entries
      // without a string under "Profile" are left out.
      if (g_variant_lookup(entry, "Profile", "&s", &name) && name) out.profiles.emplace_back(name);
      g_variant_unref(entry);
    }
    return std::optional<PowerProfiles>(std::move(out));
  }
  return std::optional<PowerProfiles>{};
}

// The profile name is not compared with daemon.profiles here; the daemon itself accepts or refuses
// it, and its error text is passed on.
base::Status set_active_profile(const Env& env, const PowerProfiles& daemon, std::string_view profile) {
  const ProfilesService* service = service_named(daemon.service);
  if (!service) return base::fail("no power profiles daemon");
  auto bus = connect(system_bus_address(env));
  if (!bus) return base::fail("no system bus");
  // A string_view need not end in a NUL, which g_variant_new_string relies on.
  const std::string name(profile);
  auto done = call(bus->get(), service->name, service->path, kProperties, "Set",
                   g_variant_new("(ssv)", service->interface, "ActiveProfile", g_variant_new_string(name.c_str())),
                   nullptr);
  if (!done) return base::fail(done.error().text);
  return base::ok();
}

// Asks for the type and the supply flag of one device after another and stops at the first match.
// A battery in a peripheral can be listed too, so Type 2 alone is not enough: PowerSupply must be
// true as well.
bool has_system_battery(const Env& env) {
  constexpr char kUPower[] = "org.freedesktop.UPower";
  constexpr char kDevice[] = "org.freedesktop.UPower.Device";
  constexpr guint32 kBatteryType = 2;
  auto bus = connect(system_bus_address(env));
  if (!bus) return false;
  auto devices = call(bus->get(), kUPower, "/org/freedesktop/UPower", kUPower, "EnumerateDevices", nullptr, "(ao)");
  if (!devices) return false;
  GVariantIter* it = nullptr;
  // "ao" hands out a heap-allocated iterator, which has to be freed below on the way out, match or
  // no match.
  g_variant_get(devices->get(), "(ao)", &it);
  bool found = false;
  const gchar* path = nullptr;
  while (!found && g_variant_iter_next(it, "&o", &path)) {
    auto type = property(bus->get(), kUPower, path, kDevice, "Type");
    auto supply = property(bus->get(), kUPower, path, kDevice, "PowerSupply");
    // A property that could not be read, or that has another type, counts as no match for this
    // device only; the loop goes on to the next.
    found = type && supply && g_variant_is_of_type(type->get(), G_VARIANT_TYPE_UINT32) &&
            g_variant_is_of_type(supply->get(), G_VARIANT_TYPE_BOOLEAN) &&
            g_variant_get_uint32(type->get()) == kBatteryType && g_variant_get_boolean(supply->get());
  }
  g_variant_iter_free(it);
  return found;
}

std::optional<std::vector<UPowerDevice>> read_upower_devices(const Env& env) {
  constexpr char kUPower[] = "org.freedesktop.UPower";
  constexpr char kDevice[] = "org.freedesktop.UPower.Device";
  auto bus = connect(system_bus_address(env));
  if (!bus) return std::nullopt;
  auto devices = call(bus->get(), kUPower, "/org/freedesktop/UPower", kUPower, "EnumerateDevices", nullptr, "(ao)");
  if (!devices) return std::nullopt;
  std::vector<UPowerDevice> out;
  GVariantIter* it = nullptr;
  g_variant_get(devices->get(), "(ao)", &it);
  const gchar* path = nullptr;
  while (g_variant_iter_next(it, "&o", &path)) {
    // GetAll brings all properties of the device in one round trip, instead of one bounded call
    // for each of them.
    auto all = call(bus->get(), kUPower, path, kProperties, "GetAll", g_variant_new("(s)", kDevice), "(a{sv})");
    // A device can vanish between the listing and this call; it is skipped and the others are
    // still returned.
    if (!all) continue;
    // The child value comes with a reference of its own, released after the last lookup. The "&s"
    // texts point into it, so they are copied before that.
    GVariant* dict = g_variant_get_child_value(all->get(), 0);
    UPowerDevice d;
    const gchar* text = nullptr;
    if (g_variant_lookup(dict, "NativePath", "&s", &text) && text) d.native_path = text;
    if (g_variant_lookup(dict, "Model", "&s", &text) && text) d.model = text;
    // A gboolean is an int, so the lookup must not write straight into the bool field.
    gboolean supply = FALSE;
    if (g_variant_lookup(dict, "PowerSupply", "b", &supply)) d.power_supply = supply;
    // A lookup that finds no such key, or a value of another type, writes nothing, so the field
    // keeps its default.
    g_variant_lookup(dict, "Type", "u", &d.type);
    g_variant_lookup(dict, "State", "u", &d.state);
    g_variant_lookup(dict, "WarningLevel", "u", &d.warning_level);
    g_variant_lookup(dict, "Percentage", "d", &d.percentage);
    gint64 seconds = 0;
    if (g_variant_lookup(dict, "TimeToEmpty", "x", &seconds)) d.time_to_empty = seconds;
    g_variant_lookup(dict, "EnergyFullDesign", "d", &d.energy_full_design);
    g_variant_lookup(dict, "EnergyFull", "d", &d.energy_full);
    g_variant_unref(dict);
    out.push_back(std::move(d));
  }
  g_variant_iter_free(it);
  return out;
}

// The path session/auto lets logind work out the caller's session, so no session id has to be
// looked up first. The value is passed on as given.
base::Status set_session_brightness(const Env& env, std::string_view subsystem, std::string_view device,
                                    std::uint32_t value) {
  auto bus = connect(system_bus_address(env));
  if (!bus) return base::fail("no system bus");
  const std::string sub(subsystem), name(device);
  auto done = call(bus->get(), "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                   "org.freedesktop.login1.Session", "SetBrightness",
                   g_variant_new("(ssu)", sub.c_str(), name.c_str(), value), nullptr);
  if (!done) return base::fail(done.error().text);
  return base::ok();
}

// The reply body holds only an index; the descriptor itself travels beside the message in a list,
// hence the call variant that returns that list. Closing the returned descriptor ends the
// inhibition.
base::Result<UniqueFd> inhibit(const Env& env, std::string_view what, std::string_view who, std::string_view why,
                               std::string_view mode) {
  auto bus = connect(system_bus_address(env));
  if (!bus) return base::fail("no system bus");
  const std::string w(what), o(who), y(why), m(mode);
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus->get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", w.c_str(), o.c_str(), y.c_str(), m.c_str()), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(kCallTimeout.count()), nullptr, &fds, nullptr, &error);
  if (!reply) return base::fail(call_error(error).text);
  Variant owned(reply);
  std::unique_ptr<GUnixFDList, ObjectUnref> list(fds);
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  // The index comes from the peer and selects an array element below, so it is checked against the
  // length of the list first.
  if (!list || index < 0 || index >= g_unix_fd_list_get_length(list.get())) return base::fail("logind sent no inhibitor");
  // Every descriptor of the list is ours to close; the one named is the inhibitor.
  gint count = 0;
  // Stealing moves the descriptors out of the list, which then no longer closes them. The array
  // needs g_free, and each descriptor in it needs an owner.
  gint* stolen = g_unix_fd_list_steal_fds(list.get(), &count);
  UniqueFd inhibitor;
  for (gint i = 0; i < count; ++i) {
    if (i == index) inhibitor = UniqueFd(stolen[i]);
    else UniqueFd discard(stolen[i]);
  }
  g_free(stolen);
  return inhibitor;
}

// What has to be undone when the screen may blank again. The cookie is only meaningful together
// with the session connection it was obtained on, so the two are set together.
struct ScreenKeptOn::State {
  std::optional<X11Connection> x;
  Connection session;
  std::optional<guint32> cookie;
  // Runs when the owning ScreenKeptOn goes, and also when start() gives up halfway, so each part
  // is tested before it is undone. The UnInhibit call may block for up to kCallTimeout.
  ~State() {
    if (session && cookie) {
      auto done = call(session.get(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                       "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", *cookie), nullptr,
                       G_DBUS_CALL_FLAGS_NO_AUTO_START);
      (void)done;  // the service forgets a client's inhibitions when it hangs up anyway
    }
    if (x) {
      xcb_screensaver_suspend(x->get(), 0);
      // xcb only queues the request; the flush sends it before the connection closes.
      xcb_flush(x->get());
    }
  }
};

ScreenKeptOn::ScreenKeptOn(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScreenKeptOn::ScreenKeptOn(ScreenKeptOn&&) noexcept = default;
// These members are defaulted here because State is incomplete in the header. Assigning over a
// live object destroys its old State, which lifts that suspension first.
ScreenKeptOn& ScreenKeptOn::operator=(ScreenKeptOn&&) noexcept = default;
ScreenKeptOn::~ScreenKeptOn() = default;

// The X suspension is required and its failure is returned; the session service is an extra, and
// whatever goes wrong there still yields a working object.
base::Result<ScreenKeptOn> ScreenKeptOn::start(const Env& env, std::string_view application,
                                               std::string_view reason) {
  auto state = std::make_unique<State>();
  state->x = X11Connection::open(env.variable("DISPLAY"));
  if (!state->x) return base::fail("no display");
  if (!state->x->has_extension(xcb_screensaver_id)) return base::fail("the X server has no screensaver extension");
  // The suspension lasts as long as this connection.
  if (state->x->check(xcb_screensaver_suspend_checked(state->x->get(), 1))) {
    return base::fail("the X server refused to suspend its screensaver");
  }
  if (auto address = session_bus_address(env)) {
    if (auto session = connect(*address)) {
      const std::string app(application), why(reason);
      // NO_AUTO_START keeps the bus from launching a screensaver service merely to inhibit it.
      auto cookie = call(session->get(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                         "org.freedesktop.ScreenSaver", "Inhibit", g_variant_new("(ss)", app.c_str(), why.c_str()),
                         "(u)", G_DBUS_CALL_FLAGS_NO_AUTO_START);
      if (cookie) {
        guint32 value = 0;
        g_variant_get(cookie->get(), "(u)", &value);
        state->cookie = value;
        // The connection is kept along with the cookie: closing it here would make the service
        // drop the inhibition at once.
        state->session = std::move(*session);
      }
    }
  }
  return ScreenKeptOn(std::move(state));
}

}  // namespace os::power
