/*
 * Reads the network devices NetworkManager knows over the system bus. It asks for the device
 * paths, then fetches each device's properties and, for its speed, those of its wired or wireless
 * interface.
 */
#include "os/power/network_manager.h"

#include "os/power/power.h"
#include "os/power/system_bus.h"

namespace os::power {

using namespace bus;

namespace {

constexpr char kManager[] = "org.freedesktop.NetworkManager";
constexpr char kDevice[] = "org.freedesktop.NetworkManager.Device";

// A missing key or a value that is not a string gives an empty text. The borrowed string is copied
// into the result.
std::string text_of(GVariant* dict, const char* key) {
  const gchar* text = nullptr;
  return g_variant_lookup(dict, key, "&s", &text) && text ? text : "";
}

// The properties of one interface of `path`; none when it has none.
std::optional<Variant> all_of(GDBusConnection* connection, const char* path, const char* interface) {
  auto all = call(connection, kManager, path, kProperties, "GetAll", g_variant_new("(s)", interface), "(a{sv})");
  if (!all) return std::nullopt;
  // The reply is a tuple of one element; this takes the dictionary out of it.
  return Variant(g_variant_get_child_value(all->get(), 0));
}

}  // namespace

// None means that the bus or the GetDevices call failed; an empty list means that there are no
// devices to report.
std::optional<std::vector<NetworkDevice>> read_network_devices(const Env& env) {
  auto connection = connect(system_bus_address(env));
  if (!connection) return std::nullopt;
  auto devices = call(connection->get(), kManager, "/org/freedesktop/NetworkManager", kManager, "GetDevices", nullptr,
                      "(ao)");
  if (!devices) return std::nullopt;
  std::vector<NetworkDevice> out;
  GVariantIter* it = nullptr;
  g_variant_get(devices->get(), "(ao)", &it);
  const gchar* path = nullptr;
  while (g_variant_iter_next(it, "&o", &path)) {
    auto props = all_of(connection->get(), path, kDevice);
    // A device whose properties cannot be read, for instance because it has just gone, is left out
    // and the others still count.
    if (!props) continue;
    NetworkDevice d;
    d.interface = text_of(props->get(), "Interface");
    d.driver = text_of(props->get(), "Driver");
    d.udi = text_of(props->get(), "Udi");
    g_variant_lookup(props->get(), "State", "u", &d.state);
    gboolean real = TRUE;
    // Without this property the field keeps its default.
    if (g_variant_lookup(props->get(), "Real", "b", &real)) d.real = real;
    guint32 speed = 0;
    if (auto wired = all_of(connection->get(), path, "org.freedesktop.NetworkManager.Device.Wired");
        wired && g_variant_lookup(wired->get(), "Speed", "u", &speed)) {
      d.speed_mbps = speed;
    } else if (auto wireless = all_of(connection->get(), path, "org.freedesktop.NetworkManager.Device.Wireless");
               wireless && g_variant_lookup(wireless->get(), "Bitrate", "u", &speed)) {
      // Bitrate is in kilobits per second while the wired Speed is already in megabits, so 866700
      // becomes 866. With neither, the speed keeps its default.
      d.speed_mbps = speed / 1000;
    }
    out.push_back(std::move(d));
  }
  g_variant_iter_free(it);
  return out;
}

}  // namespace os::power
